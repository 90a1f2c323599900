/*
 * Helpers for the pdb tests: they locate the real export fixtures, read entries of a file header's
 * table directory, run the node-based oracle over a byte buffer, and turn our Database into JSON
 * of the oracle's shape. A comparison test reads bytes with fixture_bytes (or makes them), parses
 * them into a Database, and passes our_read of that Database and oracle_read of the same bytes to
 * expect_same_rows. our_read keys each table by its type number written in decimal, which is also
 * the form the skip list of expect_same_rows uses.
 */
#pragma once
// Shared by the pdb tests: the real rekordbox exports of ../shared, an independent reader (the
// Kaitai-based rekordbox-parser, run with node) and our reader's rows in the same JSON shape.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/le_bytes.hpp"
#include "djcore/pioneerdb/rbpdb/pdb.hpp"
#include "djcore/process/process.hpp"
#include "support/temp_home.hpp"

namespace pdbtest {

namespace fs = std::filesystem;
using djcore::pioneerdb::rbpdb::Database;

// One entry of the file header's table directory.
struct TableDir {
    // Fields in the order they sit in a directory entry, four little-endian u32 each.
    std::uint32_t type, empty_candidate, first_page, last_page;
};
inline TableDir table_dir_at(const std::string& file, std::uint32_t i) {
    using djcore::pioneerdb::get_u32;
    // The directory starts at byte 28 with 16 bytes per entry; for example, entry 2 starts at 28 +
    // 32 = 60.
    const std::size_t at = 28 + 16 * i;
    return {get_u32(file, at), get_u32(file, at + 4), get_u32(file, at + 8),
            get_u32(file, at + 12)};
}
// The entry of the table of `type`.
inline TableDir table_dir_of(const std::string& file, std::uint32_t type) {
    // The header's u32 at byte 8 is the number of directory entries, so only listed tables are
    // searched.
    for (std::uint32_t i = 0; i < djcore::pioneerdb::get_u32(file, 8); ++i)
        if (const TableDir d = table_dir_at(file, i); d.type == type) return d;
    // Reached when no entry has the type, so a missing table fails loudly instead of giving a
    // zeroed entry.
    throw std::runtime_error("no such table");
}

inline fs::path pioneer(const std::string& rel) {
    // Fixture paths are relative to the pioneer folder of the shared fixture root set at build
    // time.
    return fs::path(KORVEL_SHARED_FIXTURES) / "pioneer" / rel;
}

inline const std::string EMPTY_EXPORT =
    "rekordcrate/complete_export/empty/PIONEER/rekordbox/export.pdb";
inline const std::string DEMO_EXPORT =
    "rekordcrate/complete_export/demo_tracks/PIONEER/rekordbox/export.pdb";
inline const std::string PYRB_EXPORT = "pyrekordbox/export/PIONEER/rekordbox/export.pdb";
inline const std::string PYRB_INITIAL_EXPORT =
    "pyrekordbox-initial/export/PIONEER/rekordbox/export.pdb";
// Many rows in one export; the editor test gives it fewer edits because the editor parses it again
// after every change.
inline const std::string BIG_EXPORT = "rekordcrate/pdb/num_rows/export.pdb";

// The five main exports, from empty to big, that the round-trip tests loop over.
inline std::vector<std::string> all_exports() {
    return {EMPTY_EXPORT, DEMO_EXPORT, PYRB_EXPORT, PYRB_INITIAL_EXPORT, BIG_EXPORT};
}

// The matching exportExt files; there are four because the big export has no companion here.
inline std::vector<std::string> all_ext_exports() {
    return {"rekordcrate/complete_export/empty/PIONEER/rekordbox/exportExt.pdb",
            "rekordcrate/complete_export/demo_tracks/PIONEER/rekordbox/exportExt.pdb",
            "pyrekordbox/export/PIONEER/rekordbox/exportExt.pdb",
            "pyrekordbox-initial/export/PIONEER/rekordbox/exportExt.pdb"};
}

// Whole file as a byte string; it goes straight to Database::from_bytes or to the editor.
inline std::string fixture_bytes(const std::string& rel) {
    return djcore::read_file(pioneer(rel));
}

// Rows of the compared tables as the independent reader sees them.
inline nlohmann::json oracle_read(const std::string& bytes) {
    // The oracle runs from the node module installed in the source tree.
    const fs::path module = fs::path(KORVEL_SOURCE_DIR) / "node_modules" / "rekordbox-parser";
    // ADD_FAILURE records the missing module but does not stop the function, so the node run below
    // still happens and fails too.
    if (!fs::exists(module)) ADD_FAILURE() << "rekordbox-parser is missing: run scripts/setup.sh";
    korvel_test::TempDir dir;
    const fs::path file = dir.path() / "export.pdb";
    // The script takes a path, so the buffer is first written to a file in a temporary directory
    // that is removed when `dir` goes out of scope.
    djcore::write_file_atomic(file, bytes);
    const auto script =
        fs::path(KORVEL_SOURCE_DIR) / "tests" / "fixtures" / "pioneerdb" / "pdb_oracle.js";
    // A slow node start is allowed up to 120 seconds before the run counts as failed.
    const auto r =
        djcore::process::_run({"node", script.string(), file.string()}, {.timeout = 120.0});
    EXPECT_EQ(r.returncode, 0) << r.err;
    // If node failed and printed no JSON, parse throws, so the test stops here instead of
    // comparing against garbage.
    return nlohmann::json::parse(r.out);
}

// Our reader's rows in the oracle's shape.
inline nlohmann::json our_read(const Database& db) {
    using namespace djcore::pioneerdb::rbpdb;
    nlohmann::json out;
    // A table counts as present only if our reader lists it, so a table the file lacks is left out
    // instead of showing up as an empty array.
    const auto listed = [&](TableType t) { return db.table(to_u32(t)) != nullptr; };
    auto put = [&](TableType t, nlohmann::json rows) {
        // The key is the table type in decimal, which matches the oracle's keys and the skip list
        // of expect_same_rows (for example "8").
        if (listed(t)) out[std::to_string(to_u32(t))] = std::move(rows);
    };
    nlohmann::json tracks = nlohmann::json::array();
    for (const Track& t : db.tracks()) {
        // Only the fields the oracle also reports are listed; the names must match its JSON
        // exactly for row equality to hold.
        tracks.push_back({{"id", t.id},
                          {"artist_id", t.artist_id},
                          {"album_id", t.album_id},
                          {"key_id", t.key_id},
                          {"genre_id", t.genre_id},
                          {"label_id", t.label_id},
                          {"tempo", t.tempo},
                          {"duration", t.duration},
                          {"year", t.year},
                          {"bitrate", t.bitrate},
                          {"sample_rate", t.sample_rate},
                          {"file_size", t.file_size},
                          {"rating", t.rating},
                          {"color_id", t.color_id},
                          {"index_shift", t.index_shift},
                          {"strings", t.strings}});
    }
    put(TableType::TRACKS, tracks);
    // Generic over row type, so genres, labels, keys and colors share one id-and-name shape.
    auto named = [](const auto& rows) {
        nlohmann::json a = nlohmann::json::array();
        for (const auto& r : rows) a.push_back({{"id", r.id}, {"name", r.name}});
        return a;
    };
    put(TableType::GENRES, named(db.genres()));
    put(TableType::LABELS, named(db.labels()));
    put(TableType::KEYS, named(db.keys()));
    put(TableType::COLORS, named(db.colors()));
    nlohmann::json artists = nlohmann::json::array();
    for (const auto& a : db.artists())
        artists.push_back({{"id", a.id}, {"name", a.name}, {"index_shift", a.index_shift}});
    put(TableType::ARTISTS, artists);
    nlohmann::json albums = nlohmann::json::array();
    for (const auto& a : db.albums())
        albums.push_back({{"id", a.id},
                          {"name", a.name},
                          {"artist_id", a.artist_id},
                          {"index_shift", a.index_shift}});
    put(TableType::ALBUMS, albums);
    nlohmann::json tree = nlohmann::json::array();
    for (const auto& n : db.playlist_tree())
        tree.push_back({{"id", n.id},
                        {"parent_id", n.parent_id},
                        {"sort_order", n.sort_order},
                        {"name", n.name},
                        {"is_folder", n.is_folder}});
    put(TableType::PLAYLIST_TREE, tree);
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : db.playlist_entries())
        entries.push_back({{"entry_index", e.entry_index},
                           {"track_id", e.track_id},
                           {"playlist_id", e.playlist_id}});
    put(TableType::PLAYLIST_ENTRIES, entries);
    nlohmann::json art = nlohmann::json::array();
    for (const auto& a : db.artwork()) art.push_back({{"id", a.id}, {"path", a.path}});
    put(TableType::ARTWORK, art);
    return out;
}

// Compares our rows with the oracle's table by table, naming the first row that differs
// rather than printing whole files. Tables in `skip` are left out.
inline void expect_same_rows(const nlohmann::json& ours, const nlohmann::json& oracle,
                             const std::vector<std::string>& skip = {}) {
    // Iteration runs over the oracle's tables, so a table only we report is not checked.
    for (const auto& [table, rows] : oracle.items()) {
        if (std::find(skip.begin(), skip.end(), table) != skip.end()) continue;
        SCOPED_TRACE("table " + table);
        // ASSERT returns from this helper on a missing table, which skips the rest of the
        // comparison.
        ASSERT_TRUE(ours.contains(table));
        const auto& mine = ours.at(table);
        EXPECT_EQ(mine.size(), rows.size());
        // Compares only the rows both sides have; a count mismatch is already reported by the
        // check above.
        for (std::size_t i = 0; i < std::min(mine.size(), rows.size()); ++i) {
            if (mine[i] != rows[i]) {
                ADD_FAILURE() << "row " << i << "\n ours:   " << mine[i].dump()
                              << "\n oracle: " << rows[i].dump();
                // Stops at the first differing row of each table, so one shifted row does not
                // flood the output.
                break;
            }
        }
    }
}

}  // namespace pdbtest
