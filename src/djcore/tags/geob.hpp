#pragma once
// General encapsulated objects (GEOB frames) of MP3 files, found by description. The Serato
// markers ("Serato BeatGrid", "Serato Markers2") are stored this way.

#include <taglib/id3v2tag.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace djcore::tags {

// The data of the first GEOB frame with this description, or nothing.
std::optional<std::string> get_geob(const TagLib::ID3v2::Tag& tag, std::string_view description);

// Replaces every GEOB frame with this description by one holding `data` (MIME type
// "application/octet-stream", no file name), as Serato writes them.
void set_geob(TagLib::ID3v2::Tag& tag, std::string_view description, std::string_view data);

// Removes every GEOB frame with this description.
void remove_geob(TagLib::ID3v2::Tag& tag, std::string_view description);

// File-level forms for MP3 files (and WAV, whose ID3 chunk holds the same frames). Reading
// never throws; writing returns false when the file is not of such a container and throws on
// errors of opening or saving, like _apply_tags.
std::optional<std::string> read_geob(const std::filesystem::path& path,
                                     std::string_view description);
bool write_geob(const std::filesystem::path& path, std::string_view description,
                std::string_view data);

}  // namespace djcore::tags
