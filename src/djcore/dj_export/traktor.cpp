/*
 * Builds the NML collection document and writes it atomically into the output folder. Each track
 * becomes an ENTRY with its location, key, tempo and CUE_V2 lines. The playlist then refers to
 * each track by TraktorLocation::key of the location that locate returned for it.
 * _traktor_location asks volume_of_path for the file's volume and turns the path below the mount
 * point into the colon-separated DIR form.
 */
#include <fmt/format.h>

#include <mutex>
#include <random>

#include "djcore/common/atomic_file.hpp"
#include "djcore/dj_export/documents.hpp"
#include "djcore/dj_export/xml_text.hpp"

namespace djcore::dj_export {

namespace fs = std::filesystem;
using detail::Attrs;
using detail::fixed;
using detail::xml_escape;

namespace {

// The maker's domain exactly as Traktor writes it in its own collection files.
constexpr const char* NML_COMPANY = "www.native-instruments.com";

std::string ms(double seconds) {
    // Positions are given in milliseconds and passed to fixed with six decimals.
    return fixed(seconds * 1000.0, 6);
}

struct Cue {
    std::string name, type, start, len, hotcue;
};

Cue nml_cue(const MarkRecord& m) {
    const bool slot = detail::valid_slot(m.hotcue);
    Cue c;
    c.start = ms(m.start);
    c.hotcue = slot ? std::to_string(m.hotcue) : "-1";
    if (m.loop) {
        c.name = m.label.empty() ? "Loop" : m.label;
        c.type = "5";
        // A loop's LEN is end minus start, in milliseconds. A loop without an end gets 0.
        c.len = m.end ? ms(*m.end - m.start) : ms(0.0);
    } else {
        // An unlabelled cue is named by its slot counted from 1, so hot cue 0 becomes "Cue 1".
        // Without a valid slot, the name is just "Cue".
        c.name = !m.label.empty() ? m.label : slot ? "Cue " + std::to_string(m.hotcue + 1) : "Cue";
        c.type = "0";
        c.len = ms(0.0);
    }
    return c;
}

void cue_line(detail::XmlLines& x, int order, const Cue& c) {
    x.leaf(3, "CUE_V2",
           {{"NAME", xml_escape(c.name)},
            {"DISPL_ORDER", std::to_string(order)},
            {"TYPE", c.type},
            {"START", c.start},
            {"LEN", c.len},
            {"REPEATS", "-1"},
            {"HOTCUE", c.hotcue}});
}

void entry(detail::XmlLines& x, const ExportTrack& t, const TraktorLocation& loc) {
    x.open(2, "ENTRY", {{"TITLE", xml_escape(t.title)}, {"ARTIST", xml_escape(t.artist)}});
    x.leaf(3, "LOCATION",
           {{"DIR", xml_escape(loc.dir)},
            {"FILE", xml_escape(loc.file)},
            {"VOLUME", xml_escape(loc.volume)},
            {"VOLUMEID", xml_escape(loc.volume)}});
    if (!t.key.empty()) x.leaf(3, "INFO", {{"KEY", xml_escape(t.key)}});
    if (t.bpm != 0.0) x.leaf(3, "TEMPO", {{"BPM", fixed(t.bpm, 6)}, {"BPM_QUALITY", "100.000000"}});
    int order = 0;
    // The grid marker takes display order 0 only when there is a first beat and a non-zero BPM.
    // The marks follow in their own order.
    if (t.first_beat_sec && t.bpm != 0.0) {
        cue_line(x, order++, {"Beatmarker", "4", ms(*t.first_beat_sec), ms(0.0), "-1"});
    }
    for (const auto& m : t.marks) cue_line(x, order++, nml_cue(m));
    x.close(2, "ENTRY");
}

}  // namespace

TraktorLocation traktor_location_on(const fs::path& path, const VolumeInfo& volume) {
    const fs::path rel =
        path.lexically_normal().lexically_relative(volume.mount_point.lexically_normal());
    TraktorLocation loc{volume.name, "/:", path.filename().string()};
    // When no relative path exists, or it climbs out with "..", the file is placed at the volume
    // root "/:".
    if (rel.empty() || rel.begin()->string() == "..") return loc;
    for (const auto& part : rel.parent_path()) {
        if (part.empty() || part == ".") continue;
        // Each folder between the mount point and the file adds "name/:". So
        // /Volumes/USB/Set/a.mp3 on mount /Volumes/USB gives DIR "/:Set/:" and FILE "a.mp3".
        loc.dir += part.string() + "/:";
    }
    return loc;
}

TraktorLocation _traktor_location(const fs::path& path) {
    return traktor_location_on(path, volume_of_path(path));
}

namespace detail {

std::string random_uuid_hex() {
    static std::mutex mu;
    // One generator is seeded once per process and shared, so the mutex keeps concurrent calls
    // from drawing from it at the same time.
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(mu);
    // Two 64-bit draws, each padded to 16 hex digits, give the 32 digits.
    return fmt::format("{:016x}{:016x}", gen(), gen());
}

std::string traktor_nml(const std::vector<ExportTrack>& tracks, const std::string& playlist,
                        const std::string& uuid, const Locate& locate) {
    XmlLines x(R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)");
    std::vector<std::string> keys;
    x.open(0, "NML", {{"VERSION", "19"}});
    x.leaf(1, "HEAD", {{"COMPANY", NML_COMPANY}, {"PROGRAM", "Traktor"}});
    x.open(1, "COLLECTION", {{"ENTRIES", std::to_string(tracks.size())}});
    for (const auto& t : tracks) {
        const TraktorLocation loc = locate(t.location);
        keys.push_back(loc.key());
        entry(x, t, loc);
    }
    x.close(1, "COLLECTION");
    x.open(1, "PLAYLISTS");
    x.open(2, "NODE", {{"TYPE", "FOLDER"}, {"NAME", "$ROOT"}});
    x.open(3, "SUBNODES", {{"COUNT", "1"}});
    x.open(4, "NODE", {{"TYPE", "PLAYLIST"}, {"NAME", xml_escape(playlist)}});
    const Attrs list{{"ENTRIES", std::to_string(tracks.size())}, {"TYPE", "LIST"}, {"UUID", uuid}};
    if (keys.empty()) {
        x.leaf(5, "PLAYLIST", list);
    } else {
        x.open(5, "PLAYLIST", list);
        for (const auto& k : keys) {
            // Each ENTRY and its self-closed PRIMARYKEY go on one line. The key is escaped like
            // the LOCATION attributes it was built from.
            x.raw(6, "<ENTRY>" +
                         XmlLines::tag("PRIMARYKEY", {{"TYPE", "TRACK"}, {"KEY", xml_escape(k)}},
                                       true) +
                         "</ENTRY>");
        }
        x.close(5, "PLAYLIST");
    }
    x.close(4, "NODE");
    x.close(3, "SUBNODES");
    x.close(2, "NODE");
    x.close(1, "PLAYLISTS");
    x.close(0, "NML");
    return x.text();
}

}  // namespace detail

std::optional<fs::path> export_traktor(const std::string& playlist, const fs::path& out_dir,
                                       const LogFn& log) {
    const auto tracks = mixxxdb::_read_set_for_export(playlist, log);
    if (tracks.empty()) {
        log("Traktor export: no tracks with data found.");
        return std::nullopt;
    }
    const fs::path out = out_dir / "traktor.nml";
    write_file_atomic(
        out, detail::traktor_nml(tracks, playlist, detail::random_uuid_hex(),
                                 [](const std::string& p) { return _traktor_location(p); }));
    log(fmt::format("Traktor-export: {} tracks -> {}", tracks.size(), out.string()));
    return out;
}

}  // namespace djcore::dj_export
