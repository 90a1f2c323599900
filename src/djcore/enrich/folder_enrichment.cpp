/*
 * Turns a folder of audio files into analysed copies plus a rekordbox XML.
 * enrich_folder_for_rekordbox runs the chain in order: copy missing files into the output folder,
 * optionally tempo-lock and master the copies, run the external beatgrid analyzer into a JSON
 * file, turn that JSON into export records, then write the XML and log the import steps. Every
 * step after copying works only on the output folder, which is why it must differ from the source.
 * The analysis JSON is temporary and is removed however the run ends.
 */
#include "djcore/enrich/folder_enrichment.hpp"

#include <fmt/format.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "djcore/beatgrid/noise_filter.hpp"
#include "djcore/beatgrid/program.hpp"
#include "djcore/beatgrid/runner.hpp"
#include "djcore/dj_export/export.hpp"
#include "djcore/mastering/master_dir.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/tag_keys.hpp"
#include "djcore/tags/user_text.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::enrich {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A copy of the source counts as there under its own name or as its master: the same base name
// as FLAC, carrying the mastering tag (the master replaced a lossy copy on an earlier run).
bool already_there(const fs::path& source_file, const fs::path& out_dir) {
    std::error_code ec;
    if (fs::exists(out_dir / source_file.filename(), ec)) return true;
    // Only a FLAC with the same stem and the mastering tag counts as a master. An untagged FLAC of
    // that name counts as missing, so the source is copied beside it.
    fs::path master = out_dir / source_file.filename();
    master.replace_extension(".flac");
    return fs::exists(master, ec) &&
           tags::read_user_text(master, tags::vorbis::MASTERING).has_value();
}

// Compares resolved paths, so a trailing "." or a symlink to the source still matches. If either
// path cannot be resolved, the folders count as different.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const fs::path ra = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path rb = fs::weakly_canonical(b, ec);
    return !ec && ra == rb;
}

int copy_missing(const std::vector<fs::path>& files, const fs::path& out_dir,
                 const ProgressFn& progress) {
    int copied = 0;
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        const fs::path& f = files[static_cast<std::size_t>(i)];
        // Progress counts every file, skipped or copied, so it ends at n of n. The return value
        // counts only the copies made.
        if (!already_there(f, out_dir)) {
            tools::copy_into_place(f, out_dir / f.filename(), ".part");
            ++copied;
        }
        if (progress) progress(i + 1, n);
    }
    return copied;
}

void tempo_lock_copies(const fs::path& out_dir, const TempoLock& lock, const LogFn& log,
                       const ProgressFn& progress) {
    // A missing callback, or available() returning false, turns the step into a logged skip. A
    // throw from run is logged too and the chain goes on, so a failed warp never stops the export.
    if (!lock.available || !lock.run || !lock.available()) {
        log("Warp skipped (rubberband/beatgrid tool not available).");
        return;
    }
    log("\nTempo-locking where needed (warp, with guard; source format kept)…");
    try {
        lock.run(out_dir, log, progress);
    } catch (const std::exception& e) {
        log(std::string("Warp skipped: ") + e.what());
    }
}

// Only copies without the mastering tag: mastering a master again would stack the EQ.
void master_copies(const fs::path& out_dir, const LogFn& log, const ProgressFn& progress) {
    log("\nClub master (EQ, dynamics preserved)…");
    try {
        std::vector<fs::path> unmastered;
        // The tag is checked per file, so a rerun masters only copies added since. A throw
        // anywhere in the step is logged and the export goes on unmastered.
        for (const auto& f : tools::_audio_files(out_dir)) {
            if (!tags::read_user_text(f, tags::vorbis::MASTERING)) unmastered.push_back(f);
        }
        if (unmastered.empty()) {
            log("Every copy is mastered already.");
            return;
        }
        mastering::master_files(unmastered, log, progress);
    } catch (const std::exception& e) {
        log(std::string("Master skipped: ") + e.what());
    }
}

// A file that cannot be opened throws, and the caller reports that as an unreadable analysis.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A cue is a loop only when its kind is "loop", and its end is set only for a positive len_sec:
// pos 32.0 with len 8.0 gives end 40.0. pos_sec is required and at() throws without it. slot
// defaults to -1 and color to 0.
mixxxdb::MarkRecord mark_of(const json& cue) {
    mixxxdb::MarkRecord m;
    m.loop = cue.value("kind", std::string()) == "loop";
    m.start = cue.at("pos_sec").get<double>();
    const double len = cue.value("len_sec", 0.0);
    if (m.loop && len > 0) m.end = m.start + len;
    m.hotcue = cue.value("slot", std::int64_t{-1});
    m.color = cue.value("color", std::int64_t{0});
    m.label = cue.value("label", std::string());
    return m;
}

// A field that may be missing or null reads as its default.
template <typename T>
T field_or(const json& object, const char* key, T fallback) {
    const auto it = object.find(key);
    // A key that is present but null also gives the fallback here, where json::value would try to
    // convert the null.
    return it == object.end() || it->is_null() ? fallback : it->template get<T>();
}

void import_guidance(const fs::path& xml, const std::string& playlist, const LogFn& log) {
    log("\nDone. Import into rekordbox:");
    log("  1) Preferences ▸ View ▸ Layout: enable 'rekordbox xml'");
    log("  2) Preferences ▸ Advanced ▸ Database ▸ rekordbox xml: choose");
    log("     " + xml.string());
    log("  3) The playlist '" + playlist + "' appears in the sidebar under 'rekordbox xml'.");
}

// The cast to unsigned char keeps non-ASCII bytes of UTF-8 names from reaching isspace as negative
// values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Skips blanks, then one `what`; false (and `s` untouched) when it is not there.
bool take(std::string_view& s, const std::function<std::size_t(std::string_view)>& what) {
    std::string_view t = s;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    // `what` returns the length it accepts at the front of t, with 0 meaning no match. Only on
    // success does s move past the blanks and that match.
    const std::size_t n = what(t);
    if (n == 0) return false;
    s = t.substr(n);
    return true;
}

// Counts leading decimal digits, at most max: "124 - 8A" with max 2 gives 2.
std::size_t digits(std::string_view s, std::size_t max) {
    std::size_t n = 0;
    while (n < s.size() && n < max && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    return n;
}

// "124 - 8A - " with the blanks around its parts; the rest of the name, or the name unchanged.
std::string_view without_tempo_key_prefix(std::string_view name) {
    // Trace "124 - 8A - Artist X - Track Y": tempo takes "124", dash takes "-", key takes "8A",
    // dash takes "-", leaving " Artist X - Track Y" (its leading blank is trimmed later). If any
    // part is missing, as in "Artist - Track", the name comes back whole.
    const auto dash = [](std::string_view s) -> std::size_t { return s.starts_with('-') ? 1 : 0; };
    const auto tempo = [](std::string_view s) { return digits(s, s.size()); };
    const auto key = [](std::string_view s) -> std::size_t {
        // Two digits first, so "12A" is not read as "1" and a stray "2A".
        const std::size_t n = digits(s, 2);
        return n > 0 && n < s.size() && (s[n] == 'A' || s[n] == 'B') ? n + 1 : 0;
    };
    std::string_view rest = name;
    if (take(rest, tempo) && take(rest, dash) && take(rest, key) && take(rest, dash)) return rest;
    return name;
}

// "/Music/USB copy/" names the folder "USB copy" too.
fs::path without_trailing_separators(fs::path p) {
    while (!p.has_filename() && p != p.root_path() && !p.empty()) p = p.parent_path();
    // The loop stops at the root, so "/" and an empty path come back unchanged with no filename.
    return p;
}

}  // namespace

// The first " - " splits artist from title, so "A - B - C" gives artist "A" and title "B - C".
// With no separator, the whole remaining stem is the title and the artist is empty.
ArtistTitle _title_artist_from_name(const fs::path& file) {
    const std::string base = file.stem().string();
    const std::string_view rest = without_tempo_key_prefix(base);
    if (const auto sep = rest.find(" - "); sep != std::string_view::npos) {
        return {std::string(trim(rest.substr(0, sep))), std::string(trim(rest.substr(sep + 3)))};
    }
    return {"", std::string(trim(rest))};
}

// Example: "/Music/USB copy/" loses its trailing separator and gives "/Music/USB copy -
// rekordbox". A root such as "/" has no filename, so the result is "/library - rekordbox".
fs::path default_output_folder(const fs::path& source) {
    const fs::path named = without_trailing_separators(fs::absolute(source).lexically_normal());
    const std::string name = named.filename().string();
    const fs::path parent = named.has_filename() ? named.parent_path() : named;
    return parent / ((name.empty() ? std::string("library") : name) + " - rekordbox");
}

std::vector<mixxxdb::ExportTrack> records_from_analysis(const std::string& json_text) {
    const json doc = json::parse(json_text);
    std::vector<mixxxdb::ExportTrack> records;
    const auto tracks = doc.find("tracks");
    if (tracks == doc.end() || tracks->is_null()) return records;
    // get_ref throws when "tracks" is not an array, and at() throws for a track without
    // "location". Both reach the caller's catch as an unreadable analysis.
    for (const json& t : tracks->get_ref<const json::array_t&>()) {
        mixxxdb::ExportTrack r;
        r.location = t.at("location").get<std::string>();
        const tags::SrcTags found = tags::_read_src_tags(r.location);
        r.artist = found.artist;
        r.title = found.title;
        // Tags win. Only a copy with neither an artist nor a title tag falls back to parsing its
        // file name. A copy with an artist but no title takes its stem as the title.
        if (r.artist.empty() && r.title.empty()) {
            const ArtistTitle named = _title_artist_from_name(r.location);
            r.artist = named.artist;
            r.title = named.title;
        } else if (r.title.empty()) {
            r.title = fs::path(r.location).stem().string();
        }
        r.bpm = field_or(t, "bpm", 0.0);
        // A missing or null samplerate is taken as 44100. A missing tempo or duration reads as 0,
        // and a missing key as empty.
        r.samplerate = field_or(t, "samplerate", std::int64_t{44100});
        r.duration = field_or(t, "duration_sec", 0.0);
        r.key = field_or(t, "key_camelot", std::string());
        // Unlike the fields above, first_beat_sec gets no fallback: when it is absent or null, the
        // record keeps its own default.
        if (const auto fb = t.find("first_beat_sec"); fb != t.end() && !fb->is_null()) {
            r.first_beat_sec = fb->get<double>();
        }
        if (const auto cues = t.find("cues"); cues != t.end() && !cues->is_null()) {
            for (const json& c : cues->get_ref<const json::array_t&>()) {
                r.marks.push_back(mark_of(c));
            }
        }
        records.push_back(std::move(r));
    }
    return records;
}

bool _run_analyzer_json(const fs::path& folder, const fs::path& out, const EnrichOptions& options,
                        int total, const LogFn& log, const ProgressFn& progress) {
    const auto program = beatgrid::grid_program();
    if (!program) {
        log("Analysis skipped: beatgrid tool not available.");
        return false;
    }
    const std::vector<std::string> argv = {program->string(),
                                           "rekordbox",
                                           "--dir",
                                           folder.string(),
                                           "--out",
                                           out.string(),
                                           "--bpm-range",
                                           std::to_string(options.range.low),
                                           std::to_string(options.range.high),
                                           "--n-hotcues",
                                           std::to_string(options.n_hotcues),
                                           "--n-loops",
                                           std::to_string(options.n_loops),
                                           "--loop-mode",
                                           "best"};
    process::StreamOptions opts;
    opts.cwd = program->parent_path();
    // Mixxx may run: this command writes only the analysis file, so there is no Mixxx check.
    opts.on_line = [&](const std::string& line) {
        if (beatgrid::is_noise(line)) return;
        log("  " + line);
        if (const auto p = beatgrid::parse_progress_line(line); p && progress) {
            progress(p->n, std::max(total, p->n));
        }
    };
    const int status = process::_stream(argv, log, opts);
    if (status != 0) log(fmt::format("The analysis failed (exit status {}).", status));
    return status == 0;
}

std::optional<fs::path> enrich_folder_for_rekordbox(const fs::path& source,
                                                    const EnrichOptions& options, const LogFn& log,
                                                    const ProgressFn& progress,
                                                    const TempoLock& tempo_lock) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        log("Folder not found: " + source.string());
        return std::nullopt;
    }
    const auto sources = tools::_audio_files(source);
    if (sources.empty()) {
        log("No audio files in that folder.");
        return std::nullopt;
    }
    const fs::path out_dir = options.output.value_or(default_output_folder(source));
    // Every file would count as copied already, and the tempo lock and the mastering would
    // then rewrite the user's originals.
    if (same_folder(out_dir, source)) {
        log("The output folder must not be the source folder.");
        return std::nullopt;
    }
    fs::create_directories(out_dir);
    // The playlist defaults to the output folder's name, with trailing separators dropped, so
    // "out/" still names it "out".
    const std::string playlist =
        options.playlist.value_or(without_trailing_separators(out_dir).filename().string());

    log(fmt::format("\nCopying {} file(s) to:\n  {}", sources.size(), out_dir.string()));
    // Copy errors are not caught here. They reach the caller and end the run before any analysis.
    copy_missing(sources, out_dir, progress);

    // Warp runs before master, so mastering works on the tempo-locked copies.
    if (options.do_warp) tempo_lock_copies(out_dir, tempo_lock, log, progress);
    if (options.do_master) master_copies(out_dir, log, progress);

    log("\nAnalyzing beatgrid + hotcues/loops + key (Mixxx not needed)…");
    const fs::path analysis = out_dir / ANALYSIS_FILE;
    // Counted after the optional steps, as the analyzer will see the folder. This number serves
    // only as the progress ceiling.
    const int total = static_cast<int>(tools::_audio_files(out_dir).size());
    // Removes the analysis file on every return below, success or failure, and on a throw. The
    // error code is ignored, so a file that was never written causes no error. It holds a
    // reference to `analysis`, which is declared first and so outlives it.
    struct RemoveAnalysis {
        const fs::path& path;
        ~RemoveAnalysis() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove_analysis{analysis};
    if (!_run_analyzer_json(out_dir, analysis, options, total, log, progress)) return std::nullopt;

    std::vector<mixxxdb::ExportTrack> records;
    try {
        records = records_from_analysis(read_whole(analysis));
    } catch (const std::exception& e) {
        log(std::string("Could not read the analysis JSON: ") + e.what());
        return std::nullopt;
    }
    if (records.empty()) {
        log("No tracks analyzed — no rekordbox.xml written.");
        return std::nullopt;
    }
    // The analysis JSON is still on disk here and is removed only after the return.
    const auto xml = dj_export::_write_rekordbox_xml(records, playlist, out_dir, log);
    if (!xml) return std::nullopt;
    import_guidance(*xml, playlist, log);
    return xml;
}

}  // namespace djcore::enrich
