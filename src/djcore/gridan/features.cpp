#include "djcore/gridan/features.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "djcore/analyze/fft.hpp"
#include "djcore/analyze/spectrum.hpp"
#include "djcore/gridan/fast_log.hpp"

namespace djcore::gridan {

namespace {

constexpr std::size_t FRAME = 1024;
// Bins 1 to FRAME/2 (the DC bin carries no onset): their count, a multiple of the vector width,
// keeps the per-bin loops free of a remainder.
constexpr std::size_t BINS = FRAME / 2;
constexpr double BIN_HZ = 22050.0 / FRAME;
constexpr std::size_t LOW_BINS = 7;  // bins 1..7, up to ~150 Hz
// The flux of a frame pair peaks when an onset lies a little before the frame's middle (measured
// on generated drum tracks); the grid must sit on the onset itself.
constexpr double ONSET_LAG = 0.45 * FRAME;

// Pitch class of the bins between ~60 Hz and ~5 kHz, bin 3 first.
constexpr std::size_t CHROMA_FROM = 3;
std::vector<std::size_t> chroma_map() {
    std::vector<std::size_t> map;
    for (std::size_t k = CHROMA_FROM; static_cast<double>(k) * BIN_HZ <= 5000; ++k) {
        const double midi = 69 + 12 * std::log2(static_cast<double>(k) * BIN_HZ / 440.0);
        map.push_back(static_cast<std::size_t>(std::lround(midi)) % 12);
    }
    return map;
}

}  // namespace

double frame_time(double i) {
    return (i * HOP + ONSET_LAG) / 22050.0;
}

double time_frame(double sec) {
    return (sec * 22050.0 - ONSET_LAG) / HOP;
}

namespace {

double spread(const std::vector<double>& v) {
    double mean = 0, sq = 0;
    for (double x : v) {
        mean += x;
        sq += x * x;
    }
    const double n = static_cast<double>(std::max<std::size_t>(1, v.size()));
    mean /= n;
    return std::sqrt(std::max(0.0, sq / n - mean * mean));
}

struct Scale {
    double all = 0, low = 0;
    double operator()(double onset, double low_rise) const {
        return (all > 0 ? onset / all : 0.0) + (low > 0 ? low_rise / low : 0.0);
    }
};

Scale strength_scale(const Features& f) {
    // A track without bass must not have its low-band hiss scaled up to beats.
    const double all = spread(f.onset);
    return {all, std::max(spread(f.low), all / 20)};
}

// One frame's spectrum as the features read it: FFT bin k is entry k - 1.
struct FrameSpectrum {
    std::array<double, BINS> power;
    std::array<float, BINS> mag;
    // Log compression keeps quiet hi-hats and loud kicks on a comparable scale.
    std::array<float, BINS> log_mag;

    // Members of one object, so the compiler sees that the loops' arrays do not overlap and
    // runs them on vectors.
    void derive_from_power() {
        for (std::size_t k = 0; k < BINS; ++k) mag[k] = std::sqrt(static_cast<float>(power[k]));
        for (std::size_t k = 0; k < BINS; ++k) log_mag[k] = fast_log(1.0f + 100.0f * mag[k]);
    }
};

// Spectra of frames starting anywhere; outside the samples is silence, so a beat on the
// track's first or last frame is measured like any other.
class FrameMeter {
  public:
    FrameMeter() : fft_(FRAME), window_(analyze::hann(FRAME)) {}

    void measure(const std::vector<float>& samples, long start, FrameSpectrum& out) {
        double* in = fft_.input();
        const long n = static_cast<long>(samples.size());
        if (start >= 0 && start + static_cast<long>(FRAME) <= n) {
            apply_window(samples.data() + start, window_.data(), in);
        } else {
            for (std::size_t i = 0; i < FRAME; ++i) {
                const long at = start + static_cast<long>(i);
                in[i] =
                    at >= 0 && at < n ? samples[static_cast<std::size_t>(at)] * window_[i] : 0.0;
            }
        }
        const double* power = fft_.power();
        std::copy(power + 1, power + 1 + BINS, out.power.begin());
        out.derive_from_power();
    }

  private:
    // Restrict-qualified, so the loop runs on vectors without a run-time overlap check.
    static void apply_window(const float* __restrict frame, const double* __restrict window,
                             double* __restrict out) {
        for (std::size_t i = 0; i < FRAME; ++i) out[i] = frame[i] * window[i];
    }

    analyze::RealFft fft_;
    std::vector<double> window_;
};

// How much a frame's spectrum rose over an earlier one's.
struct Rise {
    double flux = 0;  // half-wave rectified log-spectral flux, all bins
    double low = 0;   // the same in plain magnitude over the low bins
};

// The summed rise of `now` over `before`. Floating-point sums are kept in the written order, so
// one running sum would wait on every add: interleaved partial sums run on vectors.
float summed_rise(const std::array<float, BINS>& before, const std::array<float, BINS>& now) {
    constexpr std::size_t LANES = 8;
    std::array<float, LANES> part{};
    for (std::size_t k = 0; k < BINS; k += LANES) {
        for (std::size_t j = 0; j < LANES; ++j)
            part[j] += std::max(0.0f, now[k + j] - before[k + j]);
    }
    return std::accumulate(part.begin(), part.end(), 0.0f);
}

Rise rise(const FrameSpectrum& before, const FrameSpectrum& now) {
    Rise r;
    r.flux = summed_rise(before.log_mag, now.log_mag);
    // The kick is told by its energy, not by a rise in log terms that any noise burst also
    // makes.
    for (std::size_t k = 0; k < LOW_BINS; ++k) r.low += std::max(0.0f, now.mag[k] - before.mag[k]);
    return r;
}

double energy(const FrameSpectrum& s) {
    double sum = 0;
    for (double p : s.power) sum += p;
    return sum;
}

std::array<double, 12> chroma(const FrameSpectrum& s, const std::vector<std::size_t>& map) {
    std::array<double, 12> c{};
    for (std::size_t i = 0; i < map.size(); ++i) c[map[i]] += s.power[CHROMA_FROM - 1 + i];
    return c;
}

}  // namespace

std::vector<double> beat_strength(const Features& f) {
    const Scale scale = strength_scale(f);
    std::vector<double> out(f.onset.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = scale(f.onset[i], f.low[i]);
    return out;
}

std::vector<double> refine_beats(const std::vector<float>& samples, const Features& f,
                                 const std::vector<double>& frames) {
    // Steps of a quarter hop over ±3/4 of a frame: the tracker's own parabola already lies within
    // half a frame of the peak, and the peak of the finer curve is narrow enough for a parabola
    // through three of its points to be exact to a millisecond or so.
    constexpr int STEPS = 3;
    constexpr int PER_HOP = 4;
    constexpr double STEP = 1.0 / PER_HOP;
    // Spectrum i lies at step i - STEPS - PER_HOP from the beat: each measured position's frame
    // a hop before is among them.
    constexpr std::size_t SPECTRA = 2 * STEPS + 1 + PER_HOP;
    const Scale scale = strength_scale(f);
    thread_local FrameMeter meter;
    std::vector<FrameSpectrum> spectra(SPECTRA);
    std::vector<double> out;
    out.reserve(frames.size());
    for (double pos : frames) {
        for (std::size_t i = 0; i < SPECTRA; ++i) {
            const double at = pos + (static_cast<double>(i) - STEPS - PER_HOP) * STEP;
            meter.measure(samples, std::lround(at * HOP), spectra[i]);
        }
        std::array<double, 2 * STEPS + 1> v{};
        for (std::size_t j = 0; j < v.size(); ++j) {
            const Rise r = rise(spectra[j], spectra[j + PER_HOP]);
            v[j] = scale(r.flux, r.low);
        }
        const auto best = static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
        double refined = pos + (best - STEPS) * STEP;
        if (best > 0 && best < 2 * STEPS) {
            const double a = v[static_cast<std::size_t>(best - 1)];
            const double b = v[static_cast<std::size_t>(best)];
            const double c = v[static_cast<std::size_t>(best + 1)];
            const double denom = a - 2 * b + c;
            if (denom < 0) refined += STEP * std::clamp(0.5 * (a - c) / denom, -0.5, 0.5);
        }
        out.push_back(refined);
    }
    return out;
}

Features compute_features(const std::vector<float>& samples) {
    Features f;
    if (samples.size() < FRAME + HOP) return f;
    const std::size_t frames = (samples.size() - FRAME) / HOP + 1;
    thread_local FrameMeter meter;
    static const auto map = chroma_map();
    // The frame before and this one take turns.
    std::vector<FrameSpectrum> spectra(2);
    f.onset.reserve(frames);
    f.low.reserve(frames);
    f.energy.reserve(frames);
    f.chroma.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        FrameSpectrum& now = spectra[i % 2];
        meter.measure(samples, static_cast<long>(i * HOP), now);
        // The first frame has nothing before it: its "rise" is the whole spectrum.
        const Rise r = i == 0 ? Rise{} : rise(spectra[(i + 1) % 2], now);
        f.onset.push_back(r.flux);
        f.low.push_back(r.low);
        f.energy.push_back(std::log10(energy(now) + 1e-9));
        f.chroma.push_back(chroma(now, map));
    }
    return f;
}

}  // namespace djcore::gridan
