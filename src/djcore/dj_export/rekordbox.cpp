/*
 * Builds the XML collection document from export records and writes it atomically into the output
 * folder. track emits each collection entry with its tempo and position marks. rekordbox_xml lays
 * out the collection, then a root node of playlists that name tracks by their 1-based collection
 * index. The single-playlist overload fills one playlist with every index. _write_rekordbox_xml
 * refuses an empty set.
 */
#include <fmt/format.h>

#include "djcore/beats/cues.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/dj_export/documents.hpp"
#include "djcore/dj_export/xml_text.hpp"

namespace djcore::dj_export {

namespace fs = std::filesystem;
using detail::Attrs;
using detail::fixed;
using detail::xml_escape;

std::string _kind(const fs::path& path) {
    std::string ext = path.extension().string();
    // The leading dot is dropped. So ".Ogg" compares as "ogg" and, being unlisted, comes out as
    // "OGG File".
    if (!ext.empty()) ext.erase(0, 1);
    std::string lower, upper;
    for (const char c : ext) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (lower == "mp3") return "MP3 File";
    if (lower == "m4a") return "M4A File";
    if (lower == "mp4") return "MP4 File";
    if (lower == "wav") return "WAV File";
    if (lower == "flac") return "FLAC File";
    return upper + " File";
}

namespace detail {

namespace {

void position_mark(XmlLines& x, const MarkRecord& m) {
    const auto rgb = beats::_rgb(m.color);
    Attrs a{
        {"Name", xml_escape(m.label)}, {"Type", m.loop ? "4" : "0"}, {"Start", fixed(m.start, 3)}};
    // An End is written only for a loop that has one. A loop without an end keeps just its Start.
    if (m.loop && m.end) a.emplace_back("End", fixed(*m.end, 3));
    // A mark whose hot-cue slot lies outside 0 to 7 is written with Num -1 in place of its slot.
    a.emplace_back("Num", valid_slot(m.hotcue) ? std::to_string(m.hotcue) : "-1");
    a.emplace_back("Red", std::to_string(rgb.red));
    a.emplace_back("Green", std::to_string(rgb.green));
    a.emplace_back("Blue", std::to_string(rgb.blue));
    x.leaf(3, "POSITION_MARK", a);
}

void track(XmlLines& x, std::size_t id, const ExportTrack& t) {
    const std::string bpm = fixed(t.bpm, 2);
    // TotalTime is rounded half to even, so 241.5 s gives 242 and 240.5 s gives 240. AverageBpm
    // and the TEMPO Bpm share one two-decimal string.
    Attrs a{{"TrackID", std::to_string(id)},
            {"Name", xml_escape(t.title)},
            {"Artist", xml_escape(t.artist)},
            {"AverageBpm", bpm},
            {"TotalTime", std::to_string(round_half_even_int(t.duration))},
            {"SampleRate", std::to_string(t.samplerate)},
            {"Location", file_url(t.location)},
            {"Kind", xml_escape(_kind(t.location))}};
    if (!t.key.empty()) a.emplace_back("Tonality", xml_escape(t.key));
    // With neither a first beat nor marks, the track is a self-closed element. Otherwise it opens
    // and holds an optional TEMPO line and one POSITION_MARK per mark.
    if (!t.first_beat_sec && t.marks.empty()) {
        x.leaf(2, "TRACK", a);
        return;
    }
    x.open(2, "TRACK", a);
    if (t.first_beat_sec) {
        x.leaf(3, "TEMPO",
               {{"Inizio", fixed(*t.first_beat_sec, 3)},
                {"Bpm", bpm},
                {"Metro", "4/4"},
                {"Battito", "1"}});
    }
    for (const auto& m : t.marks) position_mark(x, m);
    x.close(2, "TRACK");
}

}  // namespace

std::string rekordbox_xml(const std::vector<ExportTrack>& collection,
                          const std::vector<XmlPlaylist>& playlists) {
    XmlLines x(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    x.open(0, "DJ_PLAYLISTS", {{"Version", "1.0.0"}});
    x.leaf(1, "PRODUCT", {{"Name", "Quillon"}, {"Version", "1.0"}, {"Company", "fenwid"}});
    x.open(1, "COLLECTION", {{"Entries", std::to_string(collection.size())}});
    // TrackIDs run from 1 in collection order, matching the keys the playlists refer to.
    for (std::size_t i = 0; i < collection.size(); ++i) track(x, i + 1, collection[i]);
    x.close(1, "COLLECTION");
    x.open(1, "PLAYLISTS");
    x.open(2, "NODE",
           {{"Type", "0"}, {"Name", "ROOT"}, {"Count", std::to_string(playlists.size())}});
    for (const auto& p : playlists) {
        const Attrs list{{"Name", xml_escape(p.name)},
                         {"Type", "1"},
                         {"KeyType", "0"},
                         {"Entries", std::to_string(p.keys.size())}};
        // An empty playlist becomes a self-closed NODE with Entries 0.
        if (p.keys.empty()) {
            x.leaf(3, "NODE", list);
            continue;
        }
        x.open(3, "NODE", list);
        for (const std::size_t key : p.keys) x.leaf(4, "TRACK", {{"Key", std::to_string(key)}});
        x.close(3, "NODE");
    }
    x.close(2, "NODE");
    x.close(1, "PLAYLISTS");
    x.close(0, "DJ_PLAYLISTS");
    return x.text();
}

std::string rekordbox_xml(const std::vector<ExportTrack>& tracks, const std::string& playlist) {
    XmlPlaylist all{playlist, {}};
    // Keys 1 to n name every track, so three tracks give one playlist with keys 1, 2 and 3.
    for (std::size_t i = 0; i < tracks.size(); ++i) all.keys.push_back(i + 1);
    return rekordbox_xml(tracks, std::vector<XmlPlaylist>{all});
}

}  // namespace detail

std::optional<fs::path> _write_rekordbox_xml(const std::vector<ExportTrack>& tracks,
                                             const std::string& playlist, const fs::path& out_dir,
                                             const LogFn& log) {
    if (tracks.empty()) {
        log("rekordbox export: no tracks with data found.");
        return std::nullopt;
    }
    const fs::path out = out_dir / "rekordbox.xml";
    // Write failures are not caught here and reach the caller.
    write_file_atomic(out, detail::rekordbox_xml(tracks, playlist));
    log(fmt::format("rekordbox-export: {} tracks -> {}", tracks.size(), out.string()));
    return out;
}

std::optional<fs::path> export_rekordbox(const std::string& playlist, const fs::path& out_dir,
                                         const LogFn& log) {
    return _write_rekordbox_xml(mixxxdb::_read_set_for_export(playlist, log), playlist, out_dir,
                                log);
}

}  // namespace djcore::dj_export
