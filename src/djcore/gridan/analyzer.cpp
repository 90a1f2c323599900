#include "djcore/gridan/analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "djcore/gridan/bars.hpp"
#include "djcore/gridan/decode.hpp"
#include "djcore/gridan/features.hpp"
#include "djcore/gridan/tracker.hpp"

namespace djcore::gridan {

namespace {

// Peak level below this (about -60 dBFS) is silence.
constexpr double SILENCE_PEAK = 0.001;
// A steady beat: most tracked beats lie on the fitted grid, and most grid beats between the
// first and last tracked beat fall on a clear onset.
constexpr double MIN_INLIER_SHARE = 0.6;
constexpr double MIN_PULSE_SHARE = 0.4;

Analysis without_grid(double duration, std::string reason) {
    Analysis a;
    a.duration_sec = duration;
    a.no_grid_reason = std::move(reason);
    return a;
}

// Share of grid beats in [from, to] whose onset stands out of the track's onset level.
double pulse_share(const std::vector<double>& onset, double offset, double period, double from,
                   double to) {
    // Steady tones leave a floor of tiny spectral wobble; a beat stands well above it.
    const double n = static_cast<double>(onset.size());
    const double mean = std::accumulate(onset.begin(), onset.end(), 0.0) / n;
    double var = 0;
    for (double v : onset) var += (v - mean) * (v - mean);
    const double threshold = mean + 0.5 * std::sqrt(var / n);
    int hits = 0, total = 0;
    for (double k = std::ceil((from - offset) / period); offset + k * period <= to; ++k) {
        const long c = std::lround(time_frame(offset + k * period));
        double best = 0;
        for (long i = c - 1; i <= c + 1; ++i) {
            if (i >= 0 && i < static_cast<long>(onset.size()))
                best = std::max(best, onset[static_cast<std::size_t>(i)]);
        }
        hits += best > threshold;
        ++total;
    }
    return total > 0 ? static_cast<double>(hits) / total : 0.0;
}

// The grid offset for `period` as the mean of the tracked beats' residuals near the fitted
// line (the period may have been snapped), as the first grid beat at or after 0 s.
double recentre(const std::vector<double>& beats, double fitted_offset, double period) {
    double sum = 0;
    int n = 0;
    for (double t : beats) {
        const double r = t - fitted_offset - std::round((t - fitted_offset) / period) * period;
        if (std::abs(r) <= 0.2 * period) {
            sum += r;
            ++n;
        }
    }
    const double offset = fitted_offset + (n > 0 ? sum / n : 0.0);
    return offset - std::floor(offset / period) * period;
}

}  // namespace

Analysis analyze_samples(const std::vector<float>& samples, const BpmRange& range,
                         Features* features_out) {
    const double duration = static_cast<double>(samples.size()) / ANALYSIS_RATE;
    if (duration < MIN_SECONDS) {
        return without_grid(duration, "too short for a beat grid (under 8 seconds)");
    }
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    if (peak < SILENCE_PEAK) return without_grid(duration, "silent: no beat grid");

    Features computed = compute_features(samples);
    const Features& f = features_out ? (*features_out = std::move(computed)) : computed;
    const std::vector<double> pulse = beat_strength(f);
    const std::string unsteady = "no steady beat found: no beat grid";
    const auto level_bpm = estimate_bpm(pulse);
    if (!level_bpm) return without_grid(duration, unsteady);
    Analysis out;
    out.duration_sec = duration;
    for (double b : track_beats(pulse, 60.0 * FRAME_RATE / *level_bpm)) {
        out.tracked_beats.push_back(frame_time(b));
    }
    const auto fit = fit_constant_grid(out.tracked_beats, 60.0 / *level_bpm);
    if (!fit || fit->inlier_share < MIN_INLIER_SHARE) {
        out.no_grid_reason = unsteady;
        return out;
    }
    // Bars and phrases are found at the level the music pulses at; folding into the range comes
    // last, so a halved tempo still starts on a true downbeat.
    const double fitted_bpm = 60.0 / fit->period_sec;
    const double bpm_stderr = 60.0 * fit->period_stderr_sec / (fit->period_sec * fit->period_sec);
    const double period = 60.0 / snap_bpm(fitted_bpm, bpm_stderr);
    const double offset = recentre(out.tracked_beats, fit->offset_sec, period);
    if (pulse_share(pulse, offset, period, out.tracked_beats.front(), out.tracked_beats.back()) <
        MIN_PULSE_SHARE) {
        out.no_grid_reason = unsteady;
        return out;
    }
    const BarPhase bar = find_bar_phase(f, offset, period);
    const double first_downbeat = offset + bar.phase * period;
    Grid g;
    g.bpm = fold_into_range(60.0 / period, range);
    const double grid_bar = BEATS_PER_BAR * g.beat_sec();
    g.first_beat_sec = first_downbeat - std::floor(first_downbeat / grid_bar) * grid_bar;
    g.bar_confidence = bar.confidence;
    g.phrases = find_phrase_changes(f, first_downbeat, period);
    out.grid = g;
    return out;
}

Analysis analyze_on_grid(const std::vector<float>& samples, double bpm, double first_beat_sec) {
    return analyze_on_grid(compute_features(samples),
                           static_cast<double>(samples.size()) / ANALYSIS_RATE, bpm,
                           first_beat_sec);
}

Analysis analyze_on_grid(const Features& features, double duration_sec, double bpm,
                         double first_beat_sec) {
    Analysis out;
    out.duration_sec = duration_sec;
    if (!(bpm > 0)) {
        out.no_grid_reason = "the grid in Mixxx has no tempo";
        return out;
    }
    Grid g;
    g.bpm = bpm;
    const double bar = BEATS_PER_BAR * g.beat_sec();
    g.first_beat_sec = first_beat_sec - std::floor(first_beat_sec / bar) * bar;
    g.bar_confidence = 1;  // set by hand or by an earlier analysis: not ours to doubt
    g.phrases = find_phrase_changes(features, g.first_beat_sec, g.beat_sec());
    out.grid = g;
    return out;
}

Analysis analyze_file(const std::filesystem::path& path, const BpmRange& range,
                      Features* features_out) {
    const auto samples = decode_track(path);
    if (!samples) return without_grid(0, "cannot be decoded (not an audio file, or damaged)");
    return analyze_samples(*samples, range, features_out);
}

}  // namespace djcore::gridan
