#include "djcore/gridan/features.hpp"

#include <algorithm>
#include <cmath>

#include "djcore/analyze/spectrum.hpp"

namespace djcore::gridan {

namespace {

constexpr std::size_t FRAME = 1024;
constexpr double BIN_HZ = 22050.0 / FRAME;
constexpr std::size_t LOW_BINS = 8;  // up to ~150 Hz
// The flux of a frame pair peaks when an onset lies a little before the frame's middle (measured
// on generated drum tracks); the grid must sit on the onset itself.
constexpr double ONSET_LAG = 0.45 * FRAME;

// Pitch class of each bin between ~60 Hz and ~5 kHz, -1 outside.
std::vector<int> chroma_map(std::size_t bins) {
    std::vector<int> map(bins, -1);
    for (std::size_t k = 3; k < bins; ++k) {
        const double hz = static_cast<double>(k) * BIN_HZ;
        if (hz > 5000) break;
        const double midi = 69 + 12 * std::log2(hz / 440.0);
        map[k] = static_cast<int>(std::lround(midi)) % 12;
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

// Magnitude spectra of frames starting anywhere; outside the samples is silence, so a beat on
// the track's first or last frame is measured like any other.
class FrameMeter {
  public:
    FrameMeter() : spectrum_(FRAME), padded_(FRAME) {}
    void measure(const std::vector<float>& samples, long start, std::vector<double>& mag,
                 std::vector<double>& log_mag) {
        const long n = static_cast<long>(samples.size());
        if (start >= 0 && start + static_cast<long>(FRAME) <= n) {
            spectrum_.magnitudes(samples.data() + start, mag);
        } else {
            for (long i = 0; i < static_cast<long>(FRAME); ++i) {
                const long at = start + i;
                padded_[static_cast<std::size_t>(i)] =
                    at >= 0 && at < n ? samples[static_cast<std::size_t>(at)] : 0.0f;
            }
            spectrum_.magnitudes(padded_.data(), mag);
        }
        log_mag.resize(mag.size());
        for (std::size_t k = 0; k < mag.size(); ++k) log_mag[k] = std::log1p(100.0 * mag[k]);
    }

  private:
    analyze::Spectrum spectrum_;
    std::vector<float> padded_;
};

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
    thread_local std::array<std::vector<double>, SPECTRA> mag, log_mag;
    std::vector<double> out;
    out.reserve(frames.size());
    for (double pos : frames) {
        for (std::size_t i = 0; i < SPECTRA; ++i) {
            const double at = pos + (static_cast<double>(i) - STEPS - PER_HOP) * STEP;
            meter.measure(samples, std::lround(at * HOP), mag[i], log_mag[i]);
        }
        std::array<double, 2 * STEPS + 1> v{};
        for (std::size_t j = 0; j < v.size(); ++j) {
            const auto &cur = mag[j + PER_HOP], &prev = mag[j];
            const auto &cur_log = log_mag[j + PER_HOP], &prev_log = log_mag[j];
            double flux = 0, low = 0;
            for (std::size_t k = 1; k < cur.size(); ++k) {
                flux += std::max(0.0, cur_log[k] - prev_log[k]);
                if (k < LOW_BINS) low += std::max(0.0, cur[k] - prev[k]);
            }
            v[j] = scale(flux, low);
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
    thread_local analyze::Spectrum spectrum(FRAME);
    const auto map = chroma_map(spectrum.bins());
    std::vector<double> mag, prev_mag(spectrum.bins(), 0.0);
    std::vector<double> prev_log(spectrum.bins(), 0.0);
    std::vector<double> cur_log(spectrum.bins());
    f.onset.reserve(frames);
    f.low.reserve(frames);
    f.energy.reserve(frames);
    f.chroma.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        spectrum.magnitudes(samples.data() + i * HOP, mag);
        double flux = 0, low = 0, energy = 0;
        std::array<double, 12> chroma{};
        for (std::size_t k = 1; k < mag.size(); ++k) {
            // Log compression keeps quiet hi-hats and loud kicks on a comparable scale.
            cur_log[k] = std::log1p(100.0 * mag[k]);
            const double rise = std::max(0.0, cur_log[k] - prev_log[k]);
            flux += rise;
            // The kick is told by its energy, not by a rise in log terms that any noise burst
            // also makes.
            if (k < LOW_BINS) low += std::max(0.0, mag[k] - prev_mag[k]);
            energy += mag[k] * mag[k];
            if (map[k] >= 0) chroma[static_cast<std::size_t>(map[k])] += mag[k] * mag[k];
        }
        // The first frame has nothing before it: its "rise" is the whole spectrum.
        f.onset.push_back(i == 0 ? 0.0 : flux);
        f.low.push_back(i == 0 ? 0.0 : low);
        f.energy.push_back(std::log10(energy + 1e-9));
        f.chroma.push_back(chroma);
        std::swap(prev_log, cur_log);
        prev_mag = mag;
    }
    return f;
}

}  // namespace djcore::gridan
