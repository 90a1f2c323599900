#pragma once
// The club playlist: the club edits of a set's stems, in set order, with the stems' grids,
// cues and metadata.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "djcore/common/callbacks.hpp"
#include "djcore/sqlite/sqlite.hpp"

namespace djcore::mixxxdb {

// How a club edit's file name ends.
inline constexpr std::string_view CLUB_STEM_END = " (club).stem.mp4";

// The club playlist's name for a set playlist name. Always a name of its own: when the set
// name leaves no room for " club", the set name is shortened in front of the suffix.
std::string club_playlist_name(const std::string& set_playlist);

// Builds the club playlist from the set playlist's entries; gives the number of club tracks.
std::int64_t add_club_to_mixxx(const std::optional<std::filesystem::path>& set_dir,
                               const std::optional<std::string>& set_name, const LogFn& log);

// Artist, album, key, colour and title (+ " (club)") of the stem's row onto the club row.
void _copy_club_meta(sqlite::Connection& db, std::int64_t stem_id, std::int64_t club_id);

}  // namespace djcore::mixxxdb
