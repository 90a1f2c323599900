#pragma once
// Who and what a set's file is, for looking up its originals: its tags, or its name when the
// file cannot be read.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

struct TrackMeta {
    std::string artist;
    std::string title;
};

// Artist and title tags (missing ones empty); the file name only when the file cannot be read.
TrackMeta track_meta(const std::filesystem::path& path);

// "128 - 8A - Artist - Title" or "03 - Artist - Title" -> ("Artist", "Title"); a name without
// " - " is all title.
TrackMeta meta_from_name(std::string_view stem);

// "{artist} – {title}" without blanks or en dashes at either end; the file name when both are
// empty.
std::string track_label(const TrackMeta& meta, const std::filesystem::path& path);

}  // namespace korvel
