#pragma once
// A named machine field of the system's own ("BEATGRID_VERIFIED", "DRIFT_SCAN") in every
// container: an ID3 user text frame (MP3, WAV), a freeform MP4 atom (also stem files, atoms
// only) or a Vorbis comment (FLAC, Ogg, Opus).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace djcore::tags {

// Sets the field to `value`, or removes it when `value` is nothing. Errors are thrown and
// leave the file as it was.
void write_user_text(const std::filesystem::path& path, std::string_view name,
                     std::optional<std::string_view> value);

// The field's text; nothing when it is absent or the file cannot be read.
std::optional<std::string> read_user_text(const std::filesystem::path& path, std::string_view name);

}  // namespace djcore::tags
