#pragma once
// Rows of Mixxx's library: finding a track by its path, entering a file, and the name a set's
// playlist goes by.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/sqlite/sqlite.hpp"

namespace djcore::mixxxdb {

// Longest playlist name the system gives (Mixxx's column is varchar(48)).
inline constexpr int PLAYLIST_NAME_MAX = 48;

// The set name (or, without one, the folder's base name) made safe and cut to 48 characters.
std::string set_playlist_name(const std::optional<std::filesystem::path>& set_dir,
                              const std::optional<std::string>& set_name);

// The absolute, lexically normal form under which the system stores a file's location.
std::string location_text(const std::filesystem::path& path);

// The library row of a file at this exact location text; among several rows the visible one.
std::optional<std::int64_t> track_id_at(sqlite::Connection& db, const std::string& location);

// The library row id of the file, entered (location and library row) when missing; a hidden
// row becomes visible again. Throws when the file's size cannot be read.
std::int64_t _ensure_library_track(sqlite::Connection& db, const std::filesystem::path& path);

// The visible playlist of that exact name.
std::optional<std::int64_t> visible_playlist_id(sqlite::Connection& db, const std::string& name);

// Makes the visible playlist of that name hold exactly `track_ids`, in that order: an existing
// one is emptied (touching date_modified), a missing one is created at the next side-panel
// position. Gives its id.
std::int64_t replace_playlist(sqlite::Connection& db, const std::string& name,
                              const std::vector<std::int64_t>& track_ids);

}  // namespace djcore::mixxxdb
