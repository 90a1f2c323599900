#pragma once
// The stick's encrypted library database (PIONEER/rekordbox/exportLibrary.db) that rekordbox 7
// and newer players read beside export.pdb: written anew from our schema file, or added to
// without changing a row that is there. Every connection is SQLCipher 4 under the caller's key
// (the setting onelibrary_key); the key is never logged.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "djcore/common/callbacks.hpp"

namespace djcore::pioneerdb::onelibrary {

inline constexpr std::uint32_t MASTER_DB_ID = 3677559003u;  // 0xDB3318DB
inline constexpr std::array<const char*, 5> STATIC_TABLES = {"color", "category", "menuItem",
                                                             "sort", "myTag"};
// The schema and fixed rows; the file lives beside this module and is built into the program.
inline constexpr const char* SCHEMA_JSON = "onelibrary_schema.json";
const std::string& schema_json();

struct Track {
    std::int64_t id = 0;  // the export.pdb track id
    std::string title;
    std::int64_t artist_id = 0;  // 0: none
    std::int64_t key_id = 0;     // 0: none
    std::int64_t tempo = 0;      // BPM x 100
    double duration = 0;         // seconds
    std::string file_path;       // the stick path
    std::string filename;
    std::string analyze_path;
    std::int64_t bitrate = 320;
    std::int64_t sample_rate = 44100;
    std::int64_t content_id = 0;  // CRC-32 of the stick path, 27 bits
    std::optional<std::string> date_added;
};

struct Playlist {
    std::int64_t id = 0;
    std::string name;
};

struct Entry {
    std::int64_t playlist_id = 0;
    std::int64_t track_id = 0;
    std::int64_t position = 0;
};

struct Library {
    std::vector<Track> tracks;
    std::map<std::int64_t, std::string> artists;
    std::map<std::int64_t, std::string> keys;
    std::vector<Playlist> playlists;
    std::vector<Entry> entries;
};

struct Target {
    std::filesystem::path path;
    std::string key;                     // the SQLCipher passphrase
    std::optional<std::string> created;  // YYYY-MM-DD; default today (local)
    LogFn log;                           // optional
};

// Builds the database anew. A file already at the path is moved to a time-stamped backup
// beside it (and logged), never deleted. Gives the path.
std::filesystem::path write_onelibrary(const Target& target, const Library& lib);

// Adds what is not there yet; existing rows never change. An id counts as present only when its
// row agrees (same path for a track, same name for a playlist, artist or key); a disagreeing id
// gives way to the next free one, logged. A file that cannot be opened with the key is backed
// up and written anew. Commits only at its end. Gives the path.
std::filesystem::path merge_onelibrary(const Target& target, const Library& lib);

// Sets the analysis path of the tracks whose stick path is a key of `fixes`; gives the rows
// changed. No file or no fixes: 0.
std::int64_t update_analysis_paths(const Target& target,
                                   const std::map<std::string, std::string>& fixes);

// What the file holds, for users and support: track, playlist and entry counts, the playlist
// names and the property row. Throws when it cannot be opened with the key.
nlohmann::ordered_json describe_onelibrary(const std::filesystem::path& path,
                                           const std::string& key);

}  // namespace djcore::pioneerdb::onelibrary
