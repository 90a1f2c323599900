/*
 * Maps files and playlists onto Mixxx's library tables: location text, track ids, adding a track
 * together with its location row, and rewriting a playlist's contents. Each function works in the
 * connection it is handed. Lookups prefer rows not marked deleted and, among those, the lowest id.
 */
#include "djcore/mixxxdb/library.hpp"

#include "djcore/common/unicode.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;
using sqlite::as_int;

std::string set_playlist_name(const std::optional<fs::path>& set_dir,
                              const std::optional<std::string>& set_name) {
    std::string base;
    // A non-empty explicit name wins over the folder. A folder given with a trailing separator has
    // an empty last component, so "/music/set1/" falls back to the parent part and yields "set1".
    // With neither input, the base is empty.
    if (set_name && !set_name->empty()) {
        base = *set_name;
    } else if (set_dir) {
        base = fs::absolute(*set_dir).lexically_normal().filename().string();
        if (base.empty())
            base = fs::absolute(*set_dir).lexically_normal().parent_path().filename().string();
    }
    return ucut(tools::_safe(base), PLAYLIST_NAME_MAX);
}

std::string location_text(const fs::path& path) {
    // Relative paths resolve against the current directory, giving the same text form that the
    // lookups here compare with track_locations.location.
    return fs::absolute(path).lexically_normal().string();
}

std::optional<std::int64_t> track_id_at(sqlite::Connection& db, const std::string& location) {
    const auto row = db.query_one(
        "SELECT l.id FROM library l JOIN track_locations t ON l.location = t.id "
        "WHERE t.location = ? ORDER BY COALESCE(l.mixxx_deleted, 0), l.id LIMIT 1",
        {location});
    if (!row) return std::nullopt;
    return as_int((*row)[0]);
}

std::int64_t _ensure_library_track(sqlite::Connection& db, const fs::path& path) {
    const std::string location = location_text(path);
    const fs::path file(location);
    std::int64_t loc_id;
    if (auto row = db.query_one("SELECT id FROM track_locations WHERE location = ?", {location})) {
        loc_id = *as_int((*row)[0]);
    } else {
        // fs::file_size throws when the file is missing, so only a new location row requires the
        // file to exist.
        const auto size = static_cast<std::int64_t>(fs::file_size(file));
        db.execute(
            "INSERT INTO track_locations (location, filename, directory, filesize, fs_deleted, "
            "needs_verification) VALUES (?, ?, ?, ?, 0, 0)",
            {location, file.filename().string(), file.parent_path().string(), size});
        loc_id = db.last_insert_rowid();
    }
    if (auto row = db.query_one("SELECT id FROM library WHERE location = ? ORDER BY id LIMIT 1",
                                {loc_id})) {
        const auto id = *as_int((*row)[0]);
        // A reused row is marked not deleted, which brings a removed track back instead of adding
        // a second row.
        db.execute("UPDATE library SET mixxx_deleted = 0 WHERE id = ?", {id});
        return id;
    }
    std::string ext = file.extension().string();
    // filetype is the lower-cased extension without its dot, so "Track.MP3" gives "mp3". A file
    // without an extension gives an empty text.
    if (!ext.empty()) ext = to_utf8(ulower(to_ustr(ext.substr(1))));
    db.execute(
        "INSERT INTO library (title, location, filetype, header_parsed, mixxx_deleted) "
        "VALUES (?, ?, ?, 0, 0)",
        {file.stem().string(), loc_id, ext});
    return db.last_insert_rowid();
}

std::optional<std::int64_t> visible_playlist_id(sqlite::Connection& db, const std::string& name) {
    // Hidden playlists are ignored; among several visible ones with the name, the lowest id is
    // used.
    const auto row = db.query_one(
        "SELECT id FROM Playlists WHERE name = ? AND hidden = 0 ORDER BY id LIMIT 1", {name});
    if (!row) return std::nullopt;
    return as_int((*row)[0]);
}

namespace {

std::int64_t reset_playlist(sqlite::Connection& db, const std::string& name,
                            const std::string& now) {
    // An existing visible playlist keeps its id and position and only loses its tracks; hidden
    // same-named playlists are not touched.
    if (auto id = visible_playlist_id(db, name)) {
        db.execute("DELETE FROM PlaylistTracks WHERE playlist_id = ?", {*id});
        db.execute("UPDATE Playlists SET date_modified = ? WHERE id = ?", {now, *id});
        return *id;
    }
    // A new playlist goes after the last one, at position 1 when the table is empty.
    const auto pos = db.query_one("SELECT COALESCE(MAX(position), 0) + 1 FROM Playlists");
    db.execute(
        "INSERT INTO Playlists (name, position, hidden, date_created, date_modified, locked) "
        "VALUES (?, ?, 0, ?, ?, 0)",
        {name, *as_int((*pos)[0]), now, now});
    return db.last_insert_rowid();
}

}  // namespace

std::int64_t replace_playlist(sqlite::Connection& db, const std::string& name,
                              const std::vector<std::int64_t>& track_ids) {
    const std::string now = local_datetime_text();
    const auto id = reset_playlist(db, name, now);
    // Positions are 1-based in the given order, and a duplicate id is inserted as often as it
    // appears.
    for (std::size_t k = 0; k < track_ids.size(); ++k) {
        db.execute(
            "INSERT INTO PlaylistTracks (playlist_id, track_id, position, pl_datetime_added) "
            "VALUES (?, ?, ?, ?)",
            {id, track_ids[k], static_cast<std::int64_t>(k + 1), now});
    }
    return id;
}

}  // namespace djcore::mixxxdb
