/*
 * Turns a set folder into a library playlist and reads playlists back. add_to_mixxx takes the
 * set's order from _ordered_files and appends extra files not already listed. Inside one write
 * scope it enters each file into the library, then replaces the playlist's contents. The readers
 * go through visible_playlist_locations, which joins entries to their library rows and stored
 * locations in entry order. playlist_audio_files and playlist_stem_files then split that list by
 * whether a location ends in .stem.mp4.
 */
#include "djcore/mixxxdb/playlists.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <set>

#include "djcore/common/unicode.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/ordering.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;
using sqlite::as_int;
using sqlite::as_text;

std::optional<std::string> add_to_mixxx(const fs::path& set_dir,
                                        const std::optional<std::string>& set_name,
                                        const LogFn& log,
                                        const std::vector<fs::path>& extra_files) {
    if (!mixxx_db_exists()) {
        log("Mixxx library not found — playlist skipped (start Mixxx once so the database "
            "exists).");
        return std::nullopt;
    }
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const auto& f : _ordered_files(set_dir)) {
        files.push_back(location_text(f));
        // Entries from the order list are kept even when repeated; `seen` only stops extras from
        // adding a location a second time.
        seen.insert(files.back());
    }
    std::vector<std::string> extras;
    for (const auto& f : extra_files) {
        std::error_code ec;
        const std::string loc = location_text(f);
        // An extra is taken only when it exists and its location text is new, so duplicates among
        // the extras collapse to the first one.
        if (fs::exists(loc, ec) && seen.insert(loc).second) extras.push_back(loc);
    }
    const auto lower_name = [](const std::string& loc) {
        return to_utf8(ulower(to_ustr(fs::path(loc).filename().string())));
    };
    // The sort is stable, so extras with equal lowercased base names keep the order they were
    // passed in; B.mp3 and a.mp3 come out as a.mp3, B.mp3.
    std::stable_sort(extras.begin(), extras.end(),
                     [&](const auto& a, const auto& b) { return lower_name(a) < lower_name(b); });
    if (!extras.empty()) {
        log(
            fmt::format("NOTE: {} track(s) are not in the order playlist and go at the end "
                        "(sorted by name).",
                        extras.size()));
        files.insert(files.end(), extras.begin(), extras.end());
    }
    // Reached when the order list is empty and no extra exists; the database is then left
    // untouched.
    if (files.empty()) {
        log("No tracks to add to Mixxx.");
        return std::nullopt;
    }
    const std::string name = set_playlist_name(set_dir, set_name);
    // Every entry and the playlist replacement share one write scope; _ensure_library_track throws
    // when a file's size cannot be read.
    with_mixxx_write([&](sqlite::Connection& db) {
        std::vector<std::int64_t> ids;
        for (const auto& f : files) ids.push_back(_ensure_library_track(db, f));
        replace_playlist(db, name, ids);
    });
    log(fmt::format("Mixxx-playlist '{}' aangemaakt ({} tracks).", name, files.size()));
    if (_mixxx_running()) log("NOTE: restart Mixxx to see the new playlist.");
    return name;
}

std::vector<PlaylistInfo> list_mixxx_playlists() {
    if (!mixxx_db_exists()) return {};
    return with_mixxx_read([](sqlite::Connection& db) {
        std::vector<PlaylistInfo> out;
        // Entries are counted per playlist with a correlated subquery, so an empty playlist is
        // listed with 0. Hidden playlists are left out, and equal positions fall back to id order.
        for (const auto& row :
             db.query("SELECT p.name, (SELECT COUNT(pt.id) FROM PlaylistTracks pt "
                      "WHERE pt.playlist_id = p.id) FROM Playlists p WHERE p.hidden = 0 "
                      "ORDER BY p.position, p.id")) {
            // A null name reads as an empty string and a null count as 0.
            out.push_back({as_text(row[0]).value_or(""), as_int(row[1]).value_or(0)});
        }
        return out;
    });
}

namespace {

// Locations of the visible playlist, or nothing when there is no such playlist (logged).
std::optional<std::vector<std::string>> visible_playlist_locations(const std::string& name,
                                                                   const LogFn& log) {
    if (!mixxx_db_exists()) {
        log("Mixxx library not found.");
        return std::nullopt;
    }
    auto result = with_mixxx_read([&](sqlite::Connection& db)
                                      -> std::optional<std::vector<std::string>> {
        const auto pid = visible_playlist_id(db, name);
        // With no visible playlist of this name the result is nothing, which is logged as not
        // found. A playlist without entries gives an empty list instead.
        if (!pid) return std::nullopt;
        std::vector<std::string> locs;
        for (const auto& row : db.query(
                 "SELECT t.location FROM PlaylistTracks pt JOIN library l ON l.id = pt.track_id "
                 "JOIN track_locations t ON t.id = l.location WHERE pt.playlist_id = ? "
                 "ORDER BY pt.position, pt.id",
                 {*pid})) {
            // Rows whose location is null are skipped rather than failing the read.
            if (auto loc = as_text(row[0])) locs.push_back(*loc);
        }
        return locs;
    });
    if (!result) log(fmt::format("Mixxx playlist '{}' not found.", name));
    return result;
}

bool is_stem_path(const std::string& loc) {
    // This is a case-sensitive suffix test, so a file named x.STEM.MP4 counts as ordinary audio.
    return loc.ends_with(".stem.mp4");
}

}  // namespace

std::vector<fs::path> playlist_audio_files(const std::string& name, const LogFn& log) {
    const auto locs = visible_playlist_locations(name, log);
    if (!locs) return {};
    std::vector<fs::path> out;
    int stems = 0, missing = 0;
    for (const auto& loc : *locs) {
        std::error_code ec;
        // Stems are checked first, so a stem entry is counted as a stem whether or not its file
        // exists.
        if (is_stem_path(loc)) {
            ++stems;
        } else if (fs::exists(loc, ec)) {
            out.emplace_back(loc);
        } else {
            ++missing;
        }
    }
    if (stems) log(fmt::format("{} track(s) are already a stem version — skipping those.", stems));
    if (missing) log(fmt::format("NOTE: {} track(s) not found on disk — skipped.", missing));
    return out;
}

std::vector<fs::path> playlist_stem_files(const std::string& name, const LogFn& log) {
    const auto locs = visible_playlist_locations(name, log);
    if (!locs) return {};
    std::vector<fs::path> out;
    for (const auto& loc : *locs) {
        std::error_code ec;
        // Stem entries whose file is gone are dropped without a count or a log line.
        if (is_stem_path(loc) && fs::exists(loc, ec)) out.emplace_back(loc);
    }
    return out;
}

std::int64_t playlist_track_count(const std::string& name) {
    // Any exception, including one from opening the database, gives 0, the same as an unknown
    // name.
    try {
        if (!mixxx_db_exists()) return 0;
        return with_mixxx_read([&](sqlite::Connection& db) {
            // The match is by name alone, so entries of every playlist with that name add up,
            // hidden playlists included.
            const auto row = db.query_one(
                "SELECT COUNT(pt.id) FROM PlaylistTracks pt JOIN Playlists p "
                "ON p.id = pt.playlist_id WHERE p.name = ?",
                {name});
            return row ? as_int((*row)[0]).value_or(0) : 0;
        });
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace djcore::mixxxdb
