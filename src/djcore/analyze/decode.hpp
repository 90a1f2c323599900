#pragma once
// The analysis excerpt: the start of a track, mono, 22050 Hz, as 32-bit floats from ffmpeg.

#include <filesystem>
#include <vector>

namespace djcore::analyze {

inline constexpr int SR = 22050;

// The first `seconds` seconds; a file ffmpeg cannot decode yields no samples.
std::vector<float> _decode(const std::filesystem::path& path, int seconds = 150);

}  // namespace djcore::analyze
