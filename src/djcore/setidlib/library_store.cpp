/*
 * Keeps the offline recognizer's track index in an SQLite table with one row per absolute path:
 * size, modification time, artist, title and the raw fingerprint as a blob of 32-bit items.
 * update_library_index first deletes rows whose file no longer exists, then fingerprints only
 * files whose size or mtime differ from their row and upserts them. load_library and library_size
 * read the same table read-only. track_names supplies the artist and title, taken from the tags or
 * else from the file name.
 */
#include "djcore/setidlib/library_store.hpp"

#include <chrono>
#include <cstring>

#include "djcore/platform/platform.hpp"
#include "djcore/setidlib/fingerprint.hpp"
#include "djcore/sqlite/sqlite.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/readers.hpp"

namespace djcore::setidlib {

namespace fs = std::filesystem;

namespace {

// path is UNIQUE, so the ON CONFLICT(path) upsert below replaces a changed file's row in place.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS tracks (id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, "
    "size INTEGER NOT NULL, mtime INTEGER NOT NULL, artist TEXT NOT NULL, title TEXT NOT NULL, "
    "fingerprint BLOB NOT NULL)";

// Nanoseconds since the file clock's epoch; 0 when the time cannot be read.
std::int64_t mtime_of(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    return ec ? 0
              : std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Four bytes per item in host byte order; from_blob reverses this and drops a trailing partial
// item, e.g. a 10-byte blob gives 2 items.
sqlite::Blob to_blob(const std::vector<std::uint32_t>& items) {
    sqlite::Blob blob(items.size() * 4);
    std::memcpy(blob.data(), items.data(), blob.size());
    return blob;
}

std::vector<std::uint32_t> from_blob(const sqlite::Blob& blob) {
    std::vector<std::uint32_t> items(blob.size() / 4);
    std::memcpy(items.data(), blob.data(), items.size() * 4);
    return items;
}

}  // namespace

fs::path SETID_LIBRARY_DB() {
    return platform::folders().legacy_support / "setid-library.sqlite";
}

// A tag title wins, together with the tag artist even when that is empty. Otherwise the stem
// without its order prefix is split at the first " - ", e.g. "Artist - Song - Edit" gives
// ("Artist", "Song - Edit"), and a stem without the separator gives an empty artist.
std::pair<std::string, std::string> track_names(const fs::path& file) {
    const auto tags = tags::_read_src_tags(file);
    if (!tags.title.empty()) return {tags.artist, tags.title};
    const std::string name = tags::strip_order_prefix(file.stem().string());
    const auto dash = name.find(" - ");
    if (dash == std::string::npos) return {"", name};
    return {name.substr(0, dash), name.substr(dash + 3)};
}

IndexSummary update_library_index(const std::vector<fs::path>& files, const fs::path& db,
                                  const LogFn& log, const ProgressFn& progress) {
    // The parent folder is created first, so the database file can be created even in a folder
    // that does not exist yet.
    fs::create_directories(db.parent_path());
    auto conn = sqlite::Connection::open(db, {.create = true});
    conn.execute(SCHEMA);
    IndexSummary s;
    // Vanished files are pruned before the scan, so a file that still exists keeps its row even
    // when it is left out of `files`.
    for (const auto& row : conn.query("SELECT id, path FROM tracks")) {
        std::error_code ec;
        // path is NOT NULL in the schema, so the text is present for every row.
        if (!fs::exists(*sqlite::as_text(row[1]), ec)) {
            conn.execute("DELETE FROM tracks WHERE id = ?", {row[0]});
            ++s.dropped;
        }
    }
    int i = 0;
    for (const auto& f : files) {
        // Reported before each file, counting from 1, including files that are skipped below.
        if (progress) progress(++i, static_cast<int>(files.size()));
        const fs::path path = fs::absolute(f);
        std::error_code ec;
        const auto size = static_cast<std::int64_t>(fs::file_size(path, ec));
        // A file whose size cannot be read is skipped and counted in no summary field.
        if (ec) continue;
        const std::int64_t mtime = mtime_of(path);
        const auto known =
            conn.query_one("SELECT size, mtime FROM tracks WHERE path = ?", {path.string()});
        // Both size and mtime must equal the stored values; any difference re-fingerprints the
        // whole file.
        if (known && sqlite::as_int((*known)[0]) == size && sqlite::as_int((*known)[1]) == mtime) {
            ++s.unchanged;
            continue;
        }
        try {
            // A decode error is caught below; that file keeps its old row, if any, and counts as
            // failed.
            const auto fp = fingerprint_file(path);
            const auto [artist, title] = track_names(path);
            conn.execute(
                "INSERT INTO tracks (path, size, mtime, artist, title, fingerprint) "
                "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(path) DO UPDATE SET size = excluded.size, "
                "mtime = excluded.mtime, artist = excluded.artist, title = excluded.title, "
                "fingerprint = excluded.fingerprint",
                {path.string(), size, mtime, artist, title, to_blob(fp.items)});
            // Counts new rows and replaced rows alike.
            ++s.added;
        } catch (const std::exception& e) {
            log("  " + path.filename().string() + ": " + e.what());
            ++s.failed;
        }
    }
    return s;
}

std::vector<LibraryTrack> load_library(const fs::path& db) {
    std::vector<LibraryTrack> out;
    // A missing database or table yields an empty list here instead of an error from opening or
    // querying.
    if (library_size(db) == 0) return out;
    auto conn = sqlite::Connection::open(db, {.read_only = true});
    for (const auto& row : conn.query("SELECT id, artist, title, fingerprint FROM tracks")) {
        // A null artist, title or fingerprint becomes an empty value.
        out.push_back({*sqlite::as_int(row[0]), sqlite::as_text(row[1]).value_or(""),
                       sqlite::as_text(row[2]).value_or(""),
                       from_blob(sqlite::as_blob(row[3]).value_or(sqlite::Blob{}))});
    }
    return out;
}

int library_size(const fs::path& db) {
    try {
        std::error_code ec;
        if (!fs::exists(db, ec)) return 0;
        auto conn = sqlite::Connection::open(db, {.read_only = true});
        const auto row = conn.query_one(
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'tracks'");
        if (!row || sqlite::as_int((*row)[0]).value_or(0) == 0) return 0;
        return static_cast<int>(
            sqlite::as_int((*conn.query_one("SELECT count(*) FROM tracks"))[0]).value_or(0));
    } catch (const std::exception&) {
        // Any error while opening or counting also reads as 0.
        return 0;
    }
}

}  // namespace djcore::setidlib
