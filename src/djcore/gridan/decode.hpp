#pragma once
// The whole track as the analyzer hears it: one ffmpeg decode of the first audio stream (a
// stem file's stream 0 is its full mix), mono at the analysis rate.

#include <filesystem>
#include <optional>
#include <vector>

namespace djcore::gridan {

// Nothing when ffmpeg cannot decode the file or it holds no audio stream.
std::optional<std::vector<float>> decode_track(const std::filesystem::path& path);

}  // namespace djcore::gridan
