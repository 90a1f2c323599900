#pragma once
// Musical key from the audio: a pitch-class profile of the first 150 s correlated with the 24
// rotated Krumhansl-Kessler key profiles.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/musical_keys.hpp"

namespace djcore::analyze {

// The chroma frames both key detectors read: 372 ms at the analysis rate, half overlapping.
constexpr std::size_t KEY_FRAME = 8192;
constexpr std::size_t KEY_HOP = 4096;

inline constexpr std::array<double, 12> KS_MAJOR = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                    2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr std::array<double, 12> KS_MINOR = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                    2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

struct KeyResult {
    std::optional<std::string> key;      // "A", "F#m"
    std::optional<std::string> camelot;  // "11B", "11A"
    bool operator==(const KeyResult&) const = default;
};

KeyResult detect_key(const std::filesystem::path& path);
KeyResult key_from_samples(const std::vector<float>& samples);
// Summed magnitudes per pitch class (C = 0); all zero when nothing counted.
std::array<double, 12> chroma(const std::vector<float>& samples);
KeyResult key_from_chroma(const std::array<double, 12>& chroma);

}  // namespace djcore::analyze
