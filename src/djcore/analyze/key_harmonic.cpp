#include "djcore/analyze/key_harmonic.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "djcore/analyze/decode.hpp"
#include "djcore/analyze/spectrum.hpp"

namespace djcore::analyze {

namespace {

constexpr double LOW_HZ = 55.0;
constexpr double HIGH_HZ = 5000.0;
// A peak must stand this far above the mean of its neighbourhood (±NEIGHBOURS bins).
constexpr double PEAK_RATIO = 3.0;
constexpr std::size_t NEIGHBOURS = 12;
// How much the bass's chroma counts beside the upper voices'.
constexpr double BASS_WEIGHT = 0.5;

struct Peak {
    double semitones;  // above A4 = 440 Hz, fractional
    double weight;
};

double bin_hz(double k) {
    return k * SR / static_cast<double>(KEY_FRAME);
}

constexpr auto LOW_BIN = static_cast<std::size_t>(LOW_HZ * KEY_FRAME / SR);
constexpr auto HIGH_BIN = static_cast<std::size_t>(HIGH_HZ * KEY_FRAME / SR);
// The bins a frame's peaks are read from: up to the highest peak's neighbourhood.
constexpr std::size_t BINS_READ = HIGH_BIN + NEIGHBOURS + 1;

// Scratch of one frame, kept across frames so that none of them allocates.
struct PeakScratch {
    std::vector<double> mags;
    std::vector<double> prefix;
    std::vector<std::size_t> candidates;
};

// Spectral peaks of one frame that stand out of their neighbourhood, at their interpolated
// frequency, with a compressed weight so that one loud bass note does not drown the chords.
void frame_peaks(PeakScratch& s, std::vector<Peak>& out) {
    const std::vector<double>& mags = s.mags;
    const std::size_t first = std::max<std::size_t>(LOW_BIN, NEIGHBOURS);
    const std::size_t end =
        mags.size() > NEIGHBOURS ? std::min(HIGH_BIN + 1, mags.size() - NEIGHBOURS) : 0;
    if (end <= first) return;
    // A running sum gives each bin's neighbourhood mean. It runs NEIGHBOURS + 1 bins ahead of
    // the bin under test, in the same loop: the sum must add one bin after the other, and the
    // tests fill the time it waits on each addition.
    std::vector<double>& prefix = s.prefix;
    prefix.resize(end + NEIGHBOURS + 1);
    prefix[0] = 0.0;
    double run = 0.0;
    for (std::size_t k = 0; k < first + NEIGHBOURS; ++k) {
        run += mags[k];
        prefix[k + 1] = run;
    }
    // Whether a bin is a peak is close to a coin toss on noise, so the tests are gathered
    // without branches into a list of the bins that pass all three.
    s.candidates.resize(end - first);
    std::size_t found = 0;
    for (std::size_t k = first; k < end; ++k) {
        run += mags[k + NEIGHBOURS];
        prefix[k + NEIGHBOURS + 1] = run;
        const double m = mags[k];
        const double local = (run - prefix[k - NEIGHBOURS]) / (2 * NEIGHBOURS + 1);
        const auto over_left = static_cast<std::size_t>(!(m <= mags[k - 1]));
        const auto over_right = static_cast<std::size_t>(!(m < mags[k + 1]));
        const auto stands_out = static_cast<std::size_t>(!(m < PEAK_RATIO * local));
        s.candidates[found] = k;
        found += over_left & over_right & stands_out;
    }
    for (std::size_t i = 0; i < found; ++i) {
        const std::size_t k = s.candidates[i];
        const double m = mags[k];
        const double a = std::log(mags[k - 1] + 1e-12);
        const double b = std::log(m + 1e-12);
        const double c = std::log(mags[k + 1] + 1e-12);
        const double denom = a - 2 * b + c;
        const double offset = denom < 0 ? std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) : 0.0;
        const double hz = bin_hz(static_cast<double>(k) + offset);
        out.push_back({12.0 * std::log2(hz / 440.0), std::sqrt(m)});
    }
}

std::array<double, 12> normalised(const std::array<double, 12>& v) {
    const double total = std::accumulate(v.begin(), v.end(), 0.0);
    std::array<double, 12> out{};
    if (total > 0) {
        for (std::size_t i = 0; i < 12; ++i) out[i] = v[i] / total;
    }
    return out;
}

double correlation(const std::array<double, 12>& x, const std::array<double, 12>& y) {
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / 12;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / 12;
    double dot = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        dot += (x[i] - mx) * (y[i] - my);
        sx += (x[i] - mx) * (x[i] - mx);
        sy += (y[i] - my) * (y[i] - my);
    }
    return sx > 0 && sy > 0 ? dot / std::sqrt(sx * sy) : -2.0;
}

}  // namespace

PeakChroma peak_chroma(const std::vector<float>& samples) {
    PeakChroma pc;
    if (samples.size() < KEY_FRAME) return pc;
    thread_local Spectrum spectrum(KEY_FRAME);
    PeakScratch scratch;
    std::vector<Peak> peaks;
    for (std::size_t start = 0; start + KEY_FRAME <= samples.size(); start += KEY_HOP) {
        spectrum.magnitudes(samples.data() + start, scratch.mags, BINS_READ);
        frame_peaks(scratch, peaks);
    }
    // The tuning: the weighted circular mean of every peak's distance from the nearest
    // semitone, so a detuned track never slips to its neighbour key.
    double re = 0, im = 0;
    for (const Peak& p : peaks) {
        const double phase = 2 * std::numbers::pi * (p.semitones - std::round(p.semitones));
        re += p.weight * std::cos(phase);
        im += p.weight * std::sin(phase);
    }
    const double tuning = re == 0 && im == 0 ? 0.0 : std::atan2(im, re) / (2 * std::numbers::pi);
    pc.tuning_cents = 100 * tuning;
    const double split = 12.0 * std::log2(BASS_SPLIT_HZ / 440.0);
    for (const Peak& p : peaks) {
        const long semitone = std::lround(p.semitones - tuning);
        // A4 is pitch class 9.
        const auto cls = static_cast<std::size_t>(((semitone + 9) % 12 + 12) % 12);
        (p.semitones < split ? pc.bass : pc.treble)[cls] += p.weight;
    }
    return pc;
}

KeyResult key_from_samples_harmonic(const std::vector<float>& samples) {
    const PeakChroma pc = peak_chroma(samples);
    const auto treble = normalised(pc.treble);
    const auto bass = normalised(pc.bass);
    std::array<double, 12> c{};
    for (std::size_t i = 0; i < 12; ++i) c[i] = treble[i] + BASS_WEIGHT * bass[i];
    if (std::accumulate(c.begin(), c.end(), 0.0) == 0.0) return {};
    double best = -3.0;
    std::size_t best_tonic = 0;
    bool best_minor = false;
    for (std::size_t tonic = 0; tonic < 12; ++tonic) {
        for (const bool minor : {false, true}) {
            const auto& profile = minor ? HARMONIC_MINOR : HARMONIC_MAJOR;
            std::array<double, 12> p{};
            for (std::size_t k = 0; k < 12; ++k) p[k] = profile[(k + 12 - tonic) % 12];
            const double r = correlation(c, p);
            if (r > best) {
                best = r;
                best_tonic = tonic;
                best_minor = minor;
            }
        }
    }
    if (best_minor) return {std::string(PITCHES[best_tonic]) + "m", CAMELOT_MINOR[best_tonic]};
    return {PITCHES[best_tonic], CAMELOT_MAJOR[best_tonic]};
}

KeyResult key_with(KeyDetector detector, const std::vector<float>& samples) {
    return detector == KeyDetector::Harmonic ? key_from_samples_harmonic(samples)
                                             : key_from_samples(samples);
}

}  // namespace djcore::analyze
