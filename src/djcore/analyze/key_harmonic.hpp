#pragma once
// The "harmonic" key detector: chroma from the spectral peaks only (drums and noise have none
// that stand out of their neighbourhood), corrected for the track's tuning, with the bass and
// the upper voices weighed apart, scored against key profiles over the whole excerpt.

#include <array>
#include <vector>

#include "djcore/analyze/key_detect.hpp"

namespace djcore::analyze {

// Profiles of how often each scale degree sounds, from the tonic (C = 0): a tonic, fifth and
// third that stand out, and a raised seventh in minor.
inline constexpr std::array<double, 12> HARMONIC_MAJOR = {0.748, 0.060, 0.488, 0.082, 0.670, 0.460,
                                                          0.096, 0.715, 0.104, 0.366, 0.057, 0.400};
inline constexpr std::array<double, 12> HARMONIC_MINOR = {0.712, 0.084, 0.474, 0.618, 0.049, 0.460,
                                                          0.105, 0.747, 0.404, 0.067, 0.133, 0.330};

// Below this the peaks count as bass.
inline constexpr double BASS_SPLIT_HZ = 220.0;

struct PeakChroma {
    std::array<double, 12> treble{};
    std::array<double, 12> bass{};
    double tuning_cents = 0;  // how far the track sits from A = 440 Hz
};

PeakChroma peak_chroma(const std::vector<float>& samples);
KeyResult key_from_samples_harmonic(const std::vector<float>& samples);

// The setting "key_detector": "classic" (the profile correlation of every bin) or "harmonic".
enum class KeyDetector { Classic, Harmonic };
KeyResult key_with(KeyDetector detector, const std::vector<float>& samples);

}  // namespace djcore::analyze
