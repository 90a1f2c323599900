#pragma once
// Chromaprint's raw fingerprints of audio that ffmpeg decodes: one 32-bit sub-fingerprint per
// item (about 0.124 s), each describing the chroma around it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace djcore::setidlib {

// Chromaprint's own rate: audio at any other rate is resampled by it anyway.
inline constexpr int FINGERPRINT_RATE = 11025;

struct Fingerprint {
    std::vector<std::uint32_t> items;
    double item_seconds = 0.0;   // time between two items
    double delay_seconds = 0.0;  // item i describes the audio from i × item_seconds + delay
    double seconds_at(std::size_t item) const { return item * item_seconds + delay_seconds; }
};

// Mono 16-bit samples at FINGERPRINT_RATE.
Fingerprint fingerprint_samples(const std::vector<std::int16_t>& samples);

// Decodes [start, start + seconds) (all when `seconds` is nothing) to mono 16-bit at
// FINGERPRINT_RATE, after the ffmpeg audio filter `filter` when given. Throws djcore::Error
// when ffmpeg fails.
std::vector<std::int16_t> decode_for_fingerprint(const std::filesystem::path& audio, double start,
                                                 std::optional<double> seconds,
                                                 const std::string& filter = "",
                                                 const std::string& ffmpeg = "");

// The two steps together.
Fingerprint fingerprint_file(const std::filesystem::path& audio, double start = 0.0,
                             std::optional<double> seconds = std::nullopt,
                             const std::string& filter = "", const std::string& ffmpeg = "");

}  // namespace djcore::setidlib
