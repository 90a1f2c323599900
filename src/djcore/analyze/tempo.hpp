#pragma once
// Tempo from the audio: spectral-flux onsets, unbiased autocorrelation with a second-harmonic
// term and a prior around 110 BPM choose the metrical level; the autocorrelation peaks then
// give the exact tempo at that level.

#include <filesystem>
#include <optional>
#include <vector>

namespace djcore::analyze {

inline constexpr double ENVELOPE_RATE = 22050.0 / 512.0;  // onset values per second

// Whole BPM within [low, high], or nothing (under 5 s of audio, silence, undecodable).
std::optional<int> detect_bpm(const std::filesystem::path& path, double low = 80,
                              double high = 160);
// The same on mono 22050 Hz samples (only the first 120 s are used).
std::optional<int> bpm_from_samples(const std::vector<float>& samples, double low = 80,
                                    double high = 160);

// Halve while >= high, double while < low, then round half to even.
int fold_bpm(double bpm, double low = 80, double high = 160);

// The parts of the detector, exposed for tests and the benchmark.
std::vector<double> onset_envelope(const std::vector<float>& samples);
// Kick drums and bass lines mark the beat; hats and pads below this frequency hardly count.
inline constexpr double LOW_BAND_HZ = 200.0;
// Spectral flux over all bins, and over the bins up to LOW_BAND_HZ only, from one pass.
struct OnsetEnvelopes {
    std::vector<double> full;
    std::vector<double> low;
};
OnsetEnvelopes onset_envelopes(const std::vector<float>& samples);
// Unbiased autocorrelation: Σ x[t]x[t+k] / (N-k).
std::vector<double> unbiased_autocorrelation(const std::vector<double>& envelope);
// The winning candidate of the 0.5-BPM grid (60..199.5) with the harmonic term and prior.
std::optional<double> best_candidate(const std::vector<double>& acf);
// How much more strongly the beat of a tempo 3:2 or 2:3 away from the winner must repeat before
// it replaces the winner.
inline constexpr double TERNARY_MARGIN = 1.1;
// A tempo 3/2 or 2/3 of the winner's whose beat period and its multiples carry clearly more
// periodic energy than the winner's in `low_acf`, the autocorrelation of the low band's onsets:
// the winner then sat on a 2:3 metrical error (off-beat hats make the full band's evidence for
// both nearly equal). Nothing when the winner holds.
std::optional<double> ternary_alternative(const std::vector<double>& low_acf, double winner_bpm);
// The candidate's tempo made exact from the autocorrelation peaks at its beat lag and its
// multiples (sub-lag interpolation); the metrical level stays the candidate's. `rate`: onset
// values per second of the envelope behind `acf`.
double refine_tempo(const std::vector<double>& acf, double candidate_bpm,
                    double rate = ENVELOPE_RATE);

}  // namespace djcore::analyze
