#pragma once
// The column framing shared by the monochrome/colour waveforms and the 3-band waveforms, and
// one pass over the columns that yields everything both need, so framings that are identical
// share one spectrum per column and no spectrum matrix is ever held.
//
// Framing: the signal is `lead` zero samples followed by x. Column i holds signal samples
// [i*L, (i+1)*L), zero where the signal has ended; samples past C*L are unused. This is the
// same as filling the first min(C, len/L) rows whole and putting the remainder at the start
// of the next row.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace djcore::pioneerdb {

inline constexpr int SAMPLE_RATE = 44100;

// A half-open frequency band [low_hz, high_hz).
struct Band {
    int low_hz, high_hz;
};
// The features' bands split at 200 and 2000 Hz; the top one reaches past Nyquist.
inline constexpr std::array<Band, 3> FEATURE_BANDS = {{{0, 200}, {200, 2000}, {2000, SAMPLE_RATE}}};
// The 3-band waveforms' bands; the gaps 120-160 and 4000-6000 Hz belong to none, and the top
// band stops short of the Nyquist bin.
inline constexpr std::array<Band, 3> THREE_BANDS = {{{0, 120}, {160, 4000}, {6000, 22050}}};

struct Framing {
    std::size_t columns = 0;
    std::size_t length = 1;  // samples per column
    std::size_t lead = 0;    // zero samples before x
};

// L defaults to max(1, floor(signal length / C)).
Framing column_framing(std::size_t n, std::size_t columns,
                       std::optional<std::size_t> length = std::nullopt, std::size_t lead = 0);

// Column `col` of the framing into row[0..L).
void frame_column(std::span<const float> x, const Framing& f, std::size_t col, float* row);

// The symmetric Hann window of L points, each evaluated in double and rounded once to float;
// one point is [1] (the formula would divide 0 by 0).
std::vector<float> hann_float(std::size_t length);

// Per column: peak and rms of the samples, and band sums of the Hann-windowed power spectrum.
// Bin j (frequency j*44100/L) is in [a, b) Hz when a*L <= j*44100 < b*L, in integers.
struct ColumnStats {
    std::vector<double> peak, rms;
    std::vector<double> low, mid, high;           // FEATURE_BANDS
    std::vector<double> b3_low, b3_mid, b3_high;  // THREE_BANDS
};

enum class Need { Levels, Spectrum };

ColumnStats column_stats(std::span<const float> x, const Framing& f, Need need);

}  // namespace djcore::pioneerdb
