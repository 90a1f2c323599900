#pragma once
// File names and folder listings shared by every engine Part.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace djcore::tools {

// The endings that count as audio everywhere, lower case, in this order.
inline constexpr std::array<std::string_view, 6> AUDIO_EXT = {".mp3",  ".m4a", ".flac",
                                                              ".opus", ".wav", ".ogg"};

// Whether a file name ends with one of AUDIO_EXT (case-sensitive).
bool has_audio_ext(std::string_view name);
// The same, whatever the letter case of the ending ("A.MP3" counts).
bool has_audio_ext_any_case(std::string_view name);

// Replaces / \ : * ? " < > | with "_" and trims surrounding white space. No length limit.
std::string _safe(std::string_view text);

// The folder name a set of this name gets: `_safe`, NFC, trimmed of Unicode white space and cut
// to the file system's 255-byte name limit. Nothing when that leaves no new folder of its own
// (blank, "." or ".."), so a name can never point a set at its base folder or above it.
std::optional<std::string> set_folder_name(std::string_view set_name);

// `wanted` when `taken` does not claim it, else "name (2).ext", "name (3).ext"… beside it.
std::filesystem::path distinct_path(const std::filesystem::path& wanted,
                                    const std::function<bool(const std::filesystem::path&)>& taken);

// Audio files directly in `folder` (no dot files, no subfolders), sorted by full path in
// code-point order. A missing folder gives an empty list.
std::vector<std::filesystem::path> _audio_files(const std::filesystem::path& folder);

// The first of `_audio_files(folder)` whose name without its ending contains `name`, both
// compared in lower case; nothing when none does.
std::optional<std::filesystem::path> audio_file_containing(const std::filesystem::path& folder,
                                                           std::string_view name);

// Copies the bytes and the modification time of `from` to `to` + `part_suffix`, then renames it
// over `to`: a copy cut short never stands under the real name. Permission bits are not copied
// (FAT cannot hold them and refuses the attempt). Throws std::filesystem::filesystem_error;
// nothing is left under the temporary name then.
void copy_into_place(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::string& part_suffix);

}  // namespace djcore::tools
