#pragma once
// The analysis excerpt: the start of a track, mono, 22050 Hz, as 32-bit floats from ffmpeg.

#include <filesystem>
#include <vector>

#include "djcore/analyze/loudness.hpp"

namespace djcore::analyze {

inline constexpr int SR = 22050;

// `seconds` for the whole track rather than its start.
inline constexpr int WHOLE_TRACK = 0;

// The first `seconds` seconds; a file ffmpeg cannot decode yields no samples.
std::vector<float> _decode(const std::filesystem::path& path, int seconds = 150);

struct MeasuredExcerpt {
    std::vector<float> samples;
    // The whole track's loudness; nothing when the run failed or was stopped.
    std::optional<Loudness> loudness;
};

// The excerpt and, from the same ffmpeg run, the whole file's EBU R 128 loudness: one decode
// where the chain needs tempo, key and the source's loudness (cheaper than two passes).
MeasuredExcerpt _decode_measuring(const std::filesystem::path& path, int seconds = 150,
                                  bool true_peak = true);

// How many analysis decodes (either kind) this process started (for tests of the sharing).
std::size_t analysis_decodes();

}  // namespace djcore::analyze
