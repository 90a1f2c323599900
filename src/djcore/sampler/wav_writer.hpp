#pragma once
// The one WAV writer of the sample tools: short clips as 16-bit stereo PCM, faded at both ends
// against clicks and normalised to a fixed peak.

#include <filesystem>
#include <optional>
#include <span>

namespace djcore::sampler {

inline constexpr int SR = 44100;

// Writes `audio` (interleaved, `channels` 1 or 2; mono is doubled) as a stereo 16-bit WAV at
// `rate`: faded in and out over `fade_ms` (at most half the clip), scaled so its peak is
// `normalize` when given (a silent clip stays silent), clipped to ±1. The file is replaced
// atomically and its folder made when missing. False, and nothing written, for fewer than two
// frames; file-system errors are thrown.
bool write_wav(const std::filesystem::path& path, std::span<const float> audio, int channels = 2,
               int rate = SR, double fade_ms = 1.0, std::optional<double> normalize = 0.97);

}  // namespace djcore::sampler
