/*
 * Finds a track's musical key. detect_key decodes up to 150 s and key_from_samples rejects input
 * shorter than one frame. chroma sums FFT magnitudes of half-overlapping frames into 12
 * pitch-class totals. key_from_chroma then correlates those totals with each of the 24 rotated
 * major and minor profiles and keeps the highest.
 */
#include "djcore/analyze/key_detect.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "djcore/analyze/decode.hpp"
#include "djcore/analyze/spectrum.hpp"
#include "djcore/common/rounding.hpp"

namespace djcore::analyze {

namespace {

double mean(const std::array<double, 12>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / 12.0;
}

}  // namespace

std::array<double, 12> chroma(const std::vector<float>& samples) {
    std::array<double, 12> c{};
    if (samples.size() < KEY_FRAME) return c;
    thread_local Spectrum spectrum(KEY_FRAME);
    // Pitch class of every counted bin, fixed for the frame size.
    thread_local std::vector<int> bin_class = [] {
        // Each bin maps to its nearest MIDI note, and bins at or outside 55–5000 Hz stay -1. For
        // example, f = 440 gives midi 69, which is class 9.
        std::vector<int> classes(KEY_FRAME / 2 + 1, -1);
        for (std::size_t k = 0; k < classes.size(); ++k) {
            const double f = static_cast<double>(k) * SR / static_cast<double>(KEY_FRAME);
            if (f <= 55.0 || f >= 5000.0) continue;
            const long midi = round_half_even_int(69.0 + 12.0 * std::log2(f / 440.0));
            classes[k] = static_cast<int>(((midi % 12) + 12) % 12);
        }
        return classes;
    }();
    // The counted bins lie in one run; the spectrum is taken only up to its end.
    thread_local std::pair<std::size_t, std::size_t> counted = [] {
        std::size_t first = bin_class.size(), end = 0;
        for (std::size_t k = 0; k < bin_class.size(); ++k) {
            if (bin_class[k] < 0) continue;
            first = std::min(first, k);
            end = k + 1;
        }
        return std::pair{first, end};
    }();
    std::vector<double> mags;
    for (std::size_t start = 0; start < samples.size() - KEY_FRAME; start += KEY_HOP) {
        spectrum.magnitudes(samples.data() + start, mags, counted.second);
        // mags holds counted.second values, so only the counted run is read.
        for (std::size_t k = counted.first; k < mags.size(); ++k) {
            if (bin_class[k] >= 0) c[static_cast<std::size_t>(bin_class[k])] += mags[k];
        }
    }
    return c;
}

KeyResult key_from_chroma(const std::array<double, 12>& raw) {
    const double total = std::accumulate(raw.begin(), raw.end(), 0.0);
    // Silent or uncounted input yields a result with both fields empty.
    if (total == 0.0) return {};
    std::array<double, 12> c{};
    // Scaling to a sum of 1 and centring makes the score below a Pearson correlation.
    for (std::size_t i = 0; i < 12; ++i) c[i] = raw[i] / total;
    const double cm = mean(c);
    for (double& v : c) v -= cm;

    // Correlations lie in [-1, 1], so -2 loses to any real score. A zero-variance case scores -2
    // and never wins, which leaves tonic 0 major.
    double best = -2.0;
    std::size_t best_tonic = 0;
    bool best_minor = false;
    for (std::size_t tonic = 0; tonic < 12; ++tonic) {
        for (const bool minor : {false, true}) {
            const auto& profile = minor ? KS_MINOR : KS_MAJOR;
            std::array<double, 12> p{};
            // The profile is rotated so that its tonic entry lands on the candidate tonic. For
            // example, tonic 2 puts profile[0] at k = 2.
            for (std::size_t k = 0; k < 12; ++k) p[k] = profile[(k + 12 - tonic) % 12];
            const double pm = mean(p);
            double dot = 0, sc = 0, sp = 0;
            for (std::size_t k = 0; k < 12; ++k) {
                const double pv = p[k] - pm;
                dot += c[k] * pv;
                sc += c[k] * c[k];
                sp += pv * pv;
            }
            const double root = std::sqrt(sc * sp);
            const double r = root == 0.0 ? -2.0 : dot / root;
            // Because the comparison is strict, the first of equal scores wins, with major tried
            // before minor.
            if (r > best) {
                best = r;
                best_tonic = tonic;
                best_minor = minor;
            }
        }
    }
    if (best_minor) {
        return {std::string(PITCHES[best_tonic]) + "m", CAMELOT_MINOR[best_tonic]};
    }
    return {PITCHES[best_tonic], CAMELOT_MAJOR[best_tonic]};
}

KeyResult key_from_samples(const std::vector<float>& samples) {
    if (samples.size() < KEY_FRAME) return {};
    return key_from_chroma(chroma(samples));
}

KeyResult detect_key(const std::filesystem::path& path) {
    return key_from_samples(_decode(path, 150));
}

}  // namespace djcore::analyze
