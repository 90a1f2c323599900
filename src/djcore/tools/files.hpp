#pragma once
// File names and folder listings shared by every engine Part.

#include <array>
#include <filesystem>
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

// Audio files directly in `folder` (no dot files, no subfolders), sorted by full path in
// code-point order. A missing folder gives an empty list.
std::vector<std::filesystem::path> _audio_files(const std::filesystem::path& folder);

}  // namespace djcore::tools
