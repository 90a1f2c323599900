#pragma once
// What an identified set becomes: download lines for the main flow, a readable tracklist, a
// folder name, short listening clips.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "djcore/setid/set_records.hpp"

namespace djcore::setid {

// "Artist - Title" lines of the named items (by index; all when nothing is chosen), unknown
// and untitled items skipped, case-insensitive repeats dropped.
std::vector<std::string> items_to_lines(
    const std::vector<Item>& items,
    const std::optional<std::set<std::size_t>>& only = std::nullopt);

// The timed tracklist, with a header from the set info when given; ends with one line feed.
std::string items_to_tracklist(const std::vector<Item>& items, const SetInfo* info = nullptr);

// A folder and playlist name from the upload's title; "Set YYYY-MM-DD" without one.
std::string set_name_from_info(const SetInfo* info, int max_length = 48);

// A WAV clip of the mix from `start` in the temporary folder, or nothing when ffmpeg made no
// audio. The caller deletes it.
std::optional<std::filesystem::path> preview_clip(const std::filesystem::path& audio, double start,
                                                  double seconds = 15.0);

}  // namespace djcore::setid
