#pragma once
// The one atom the stem container adds to an MP4 file: moov/udta/stem, whose payload is the
// stem description (JSON). Setting it rewrites moov only; when moov lies in front of the media
// the chunk offsets of every track move with it, so the audio stays where the tables say.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace djcore::stems {

// The payload of moov/udta/stem; nothing when the file has no such atom. A file whose boxes do
// not add up raises a Malformed error.
std::optional<std::string> read_stem_atom(const std::filesystem::path& file);

// Puts `payload` into moov/udta/stem (replacing an earlier one) and rewrites the file through a
// temporary name. A damaged file raises a Malformed error and is left byte for byte as it was.
void write_stem_atom(const std::filesystem::path& file, std::string_view payload);

// The same on a file held in memory: the new file's bytes.
std::string with_stem_atom(std::string_view mp4, std::string_view payload);

}  // namespace djcore::stems
