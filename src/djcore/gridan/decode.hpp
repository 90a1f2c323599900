#pragma once
// The whole track as the analyzer hears it: one ffmpeg decode of an audio stream (a stem
// file's stream 0 is its full mix), mono at the analysis rate.

#include <filesystem>
#include <optional>
#include <vector>

namespace djcore::gridan {

// Audio stream `stream` (a stem file's vocals are stream 4). Nothing when ffmpeg cannot decode
// the file or it has no such stream.
std::optional<std::vector<float>> decode_track(const std::filesystem::path& path, int stream = 0);

}  // namespace djcore::gridan
