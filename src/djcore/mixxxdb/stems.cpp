/*
 * Links a set's original tracks to their stem files in the library. A stem's path follows from the
 * original through stem_path_for, under the set's stems folder, and rows are found by absolute,
 * lexically normal path text. Swapping enters a stem row, copies the original's beat grid and cues
 * when the stem has none, writes tags into the row, then repoints playlist entries. Colouring,
 * metadata repair and hiding each touch only originals whose stem file exists. Each step runs in
 * its own write scope and counts what it changed.
 */
#include "djcore/mixxxdb/stems.hpp"

#include <fmt/format.h>
#include <cmath>

#include "djcore/beats/beats.hpp"
#include "djcore/common/musical_keys.hpp"
#include "djcore/common/quiet_fs.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/key_ids.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/stem_tags.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/probes.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;
using namespace sqlite;

namespace {

void restart_note(std::int64_t count, const LogFn& log) {
    if (count > 0 && _mixxx_running()) log("NOTE: restart Mixxx to see it.");
}

std::vector<fs::path> existing(const std::vector<fs::path>& files) {
    std::vector<fs::path> out;
    for (const auto& f : files) {
        // Missing files are dropped and the rest normalized, so their path text can compare equal
        // to stored locations.
        if (djcore::exists_quietly(f)) out.push_back(fs::absolute(f).lexically_normal());
    }
    return out;
}

std::vector<fs::path> set_audio(const fs::path& set_dir) {
    std::vector<fs::path> out;
    for (const auto& f : tools::_audio_files(set_dir))
        out.push_back(fs::absolute(f).lexically_normal());
    return out;
}

}  // namespace

fs::path stem_path_for(const fs::path& audio) {
    return tags::_stem_file_for(audio, audio.parent_path() / "stems");
}

bool _copy_grid_and_cues(Connection& db, std::int64_t src_id, std::int64_t dst_id,
                         const fs::path& dst_file) {
    const auto src = db.query_one(
        "SELECT beats, beats_version, bpm, samplerate FROM library WHERE id = ?", {src_id});
    // With no source row or no grid, nothing is copied and the destination's cues stay as they
    // are.
    if (!src || is_null((*src)["beats"])) return false;
    auto blob = as_blob((*src)["beats"]).value_or(Blob{});
    const auto src_rate = as_int((*src)["samplerate"]).value_or(0);
    const auto dst_rate = tools::_probe_sr(dst_file).value_or(0);
    // The ratio is destination rate over source rate and stays 1 when either rate is unknown. For
    // example, 44100 to 48000 gives about 1.088, so a cue at 441000 moves to 480000.
    double ratio = 1.0;
    if (src_rate > 0 && dst_rate > 0)
        ratio = static_cast<double>(dst_rate) / static_cast<double>(src_rate);
    // Tiny differences count as equal, so a same-rate copy keeps every position exactly.
    const bool rescale = std::abs(ratio - 1.0) > 1e-6;
    if (rescale && !blob.empty()) blob = beats::_rescale_beats_blob(blob, ratio);
    // The CASE keeps the row's own positive rate; otherwise the probed rate is used, else the
    // source's, else NULL.
    const std::int64_t fallback_rate = dst_rate > 0 ? dst_rate : src_rate;
    db.execute(
        "UPDATE library SET beats = ?, beats_version = ?, bpm = ?, "
        "samplerate = CASE WHEN samplerate > 0 THEN samplerate ELSE ? END, "
        "bpm_lock = 1, header_parsed = 0 WHERE id = ?",
        {blob, (*src)["beats_version"], (*src)["bpm"],
         fallback_rate > 0 ? Value{fallback_rate} : Value{}, dst_id});

    // The destination's existing cues are removed first so a repeated copy never doubles them.
    db.execute("DELETE FROM cues WHERE track_id = ?", {dst_id});
    for (const auto& c : db.query(
             "SELECT type, position, length, hotcue, color, label FROM cues WHERE track_id = ? "
             "ORDER BY id",
             {src_id})) {
        auto position = as_int(c["position"]).value_or(-1);
        auto length = as_int(c["length"]).value_or(0);
        if (rescale) {
            // Only positive values are scaled, with ties rounded to even; zero and the -1 used for
            // a missing position are kept.
            if (position > 0) position = round_half_even_int(static_cast<double>(position) * ratio);
            if (length > 0) length = round_half_even_int(static_cast<double>(length) * ratio);
        }
        db.execute(
            "INSERT INTO cues (track_id, type, position, length, hotcue, color, label) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {dst_id, c["type"], position, length, c["hotcue"], c["color"], c["label"]});
    }
    return true;
}

void _write_stem_metadata(Connection& db, std::int64_t stem_id, const fs::path& stem,
                          const fs::path& audio, const LogFn& log) {
    try {
        tags::copy_tags_to_stem(stem, audio, log);
    } catch (const std::exception&) {
        // The row still gets the values below; the file's own atoms are a convenience.
    }
    const tags::SrcTags t = tags::_read_src_tags(audio);
    std::string key = t.key;
    // The key is taken from the key tag, else the camelot tag, else a code found in the file name.
    // A code that camelot_key cannot convert leaves the key empty.
    if (key.empty()) {
        std::optional<std::string> code;
        if (!t.camelot.empty()) code = t.camelot;
        if (!code) code = _camelot_from_name(audio);
        if (code) key = camelot_key(*code).value_or("");
    }
    // Empty tag values leave what the row already shows.
    db.execute(
        "UPDATE library SET artist = COALESCE(NULLIF(?, ''), artist), "
        "title = COALESCE(NULLIF(?, ''), title), album = COALESCE(NULLIF(?, ''), album) "
        "WHERE id = ?",
        {t.artist, t.title, t.album, stem_id});
    // An empty key leaves the row's key and key_id untouched.
    if (!key.empty()) {
        db.execute("UPDATE library SET key = ?, key_id = ? WHERE id = ?",
                   {key, std::int64_t{_key_to_id(key)}, stem_id});
    }
    // Cover fields are zeroed and header_parsed cleared on every call, whatever the tags held.
    db.execute(
        "UPDATE library SET coverart_source = 0, coverart_type = 0, coverart_hash = 0, "
        "coverart_location = '', header_parsed = 0 WHERE id = ?",
        {stem_id});
}

std::int64_t mark_stems_color(const fs::path& set_dir, std::int64_t color, const LogFn& log) {
    if (!mixxx_db_exists()) {
        log("Mixxx library not found — color marking skipped.");
        return 0;
    }
    // Without a stems folder nothing is marked and nothing is logged.
    if (!fs::is_directory(set_dir / "stems")) return 0;
    const auto count = with_mixxx_write([&](Connection& db) {
        std::int64_t n = 0;
        for (const auto& f : set_audio(set_dir)) {
            if (!djcore::exists_quietly(stem_path_for(f))) continue;
            // library.location holds a track_locations id, hence the subquery. The sum counts rows
            // updated, including ones that already had this colour.
            n += db.execute(
                "UPDATE library SET color = ? WHERE location IN "
                "(SELECT id FROM track_locations WHERE location = ?)",
                {color, f.string()});
        }
        return n;
    });
    log(fmt::format("{} tracks with stems marked (colored dot in the track list).", count));
    if (count > 0 && _mixxx_running()) log("NOTE: restart Mixxx to see the dots.");
    return count;
}

std::int64_t swap_playlist_to_stems(const fs::path& set_dir,
                                    const std::optional<std::string>& set_name, const LogFn& log,
                                    const std::vector<fs::path>& extra_files) {
    const auto extras = existing(extra_files);
    // Extras alone are enough to go on, since their stems may lie beside them in other folders.
    if (!fs::is_directory(set_dir / "stems") && extras.empty()) {
        log("No stems folder found.");
        return 0;
    }
    auto files = set_audio(set_dir);
    // Set audio comes first, then extras; entries without a stem file are skipped later.
    files.insert(files.end(), extras.begin(), extras.end());
    return swap_playlist_files_to_stems(set_playlist_name(set_dir, set_name), files, log);
}

std::int64_t swap_playlist_files_to_stems(const std::string& name,
                                          const std::vector<fs::path>& files, const LogFn& log) {
    if (!mixxx_db_exists()) {
        log("Mixxx library not found.");
        return 0;
    }
    const auto count = with_mixxx_write([&](Connection& db) -> std::optional<std::int64_t> {
        const auto pid = visible_playlist_id(db, name);
        // With no visible playlist the scope gives nothing, which is logged below as not found.
        if (!pid) return std::nullopt;
        std::int64_t n = 0;
        for (const auto& raw : files) {
            const fs::path file = fs::absolute(raw).lexically_normal();
            const fs::path stem = stem_path_for(file);
            if (!djcore::exists_quietly(stem)) continue;
            const auto file_id = track_id_at(db, file.string());
            // An original that is not in the library has no entries to swap, so its stem is not
            // entered either.
            if (!file_id) continue;
            const auto stem_id = _ensure_library_track(db, stem);
            const auto grid = db.query_one("SELECT beats FROM library WHERE id = ?", {stem_id});
            // The grid is copied only into a stem row that has none yet, so a grid already set on
            // the stem survives a rerun.
            if (grid && is_null((*grid)[0])) _copy_grid_and_cues(db, *file_id, stem_id, stem);
            _write_stem_metadata(db, stem_id, stem, file, log);
            // Repoints every entry of this playlist that held the original, duplicates included; n
            // counts the entries changed.
            n += db.execute(
                "UPDATE PlaylistTracks SET track_id = ? WHERE playlist_id = ? AND track_id = ?",
                {stem_id, *pid, *file_id});
        }
        return n;
    });
    if (!count) {
        log(fmt::format("Mixxx playlist '{}' not found.", name));
        return 0;
    }
    log(fmt::format("{} tracks in playlist '{}' now point to their stem version.", *count, name));
    restart_note(*count, log);
    return *count;
}

std::int64_t repair_stem_metadata(const fs::path& set_dir, const LogFn& log) {
    if (!mixxx_db_exists()) {
        log("Mixxx library not found.");
        return 0;
    }
    if (!fs::is_directory(set_dir / "stems")) {
        log("No stems folder found.");
        return 0;
    }
    const auto count = with_mixxx_write([&](Connection& db) {
        std::int64_t n = 0;
        for (const auto& f : set_audio(set_dir)) {
            const fs::path stem = stem_path_for(f);
            if (!djcore::exists_quietly(stem)) continue;
            // Only stems already in the library are repaired; no new rows are entered here.
            const auto stem_id = track_id_at(db, stem.string());
            if (!stem_id) continue;
            _write_stem_metadata(db, *stem_id, stem, f, log);
            // This counts stems processed, not rows whose values actually changed.
            ++n;
        }
        return n;
    });
    log(fmt::format("{} stems: metadata (artist/title/key/cover) restored.", count));
    restart_note(count, log);
    return count;
}

std::int64_t hide_originals_with_stems(const fs::path& set_dir, const LogFn& log,
                                       const std::vector<fs::path>& extra_files) {
    if (!mixxx_db_exists()) {
        log("Mixxx library not found — hiding skipped.");
        return 0;
    }
    std::vector<fs::path> candidates;
    // Set audio is a candidate only when a stems folder exists; extras are taken either way.
    if (fs::is_directory(set_dir / "stems")) candidates = set_audio(set_dir);
    for (const auto& f : existing(extra_files)) candidates.push_back(f);
    const auto count = with_mixxx_write([&](Connection& db) {
        std::int64_t n = 0;
        for (const auto& f : candidates) {
            if (!djcore::exists_quietly(stem_path_for(f))) continue;
            // Only rows not yet hidden are changed, with a null flag counting as visible, so the
            // count is the number of originals newly hidden.
            n += db.execute(
                "UPDATE library SET mixxx_deleted = 1 WHERE COALESCE(mixxx_deleted, 0) = 0 "
                "AND location IN (SELECT id FROM track_locations WHERE location = ?)",
                {f.string()});
        }
        return n;
    });
    log(fmt::format("{} original(s) hidden (only the stem is visible now; files are kept).",
                    count));
    restart_note(count, log);
    return count;
}

}  // namespace djcore::mixxxdb
