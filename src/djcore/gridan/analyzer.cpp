#include "djcore/gridan/analyzer.hpp"

#include <algorithm>
#include <array>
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
// A tempo that wanders defeats one grid for the whole track, yet over its first bars a
// straight grid still holds: that is where a DJ starts the track (and the tempo lock warps the
// rest straight). When fewer of the first beats than this lie on the whole track's grid, a
// grid through them alone is taken when it holds that many of them.
constexpr double START_FIT_SEC = 30;
// The fastest music whose beat is a beat, not a hi-hat pulse.
constexpr double FASTEST_BEAT_BPM = 190;
constexpr double START_SHARE = 0.8;
// Further off than this a beat and the grid are heard as two (a flam).
constexpr double START_TOLERANCE_SEC = 0.035;
// How far before 0 s a downbeat may be measured and still be the track's first sample.
constexpr double START_SLACK_SEC = 0.003;
// Every other tracked beat with less low band than this share of the others is no beat of the
// music. A breakbeat's snare beats keep about a third of the kick beats' low band.
constexpr double WEAK_LOW_SHARE = 0.15;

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

// When the tracked beat's half lies in the range the audio decides between the two. At
// the music's own beat the kick or the bass lands on every beat, or at least a snare with its
// body between the kicks (a breakbeat); tracked at twice the tempo, every other beat carries
// no more than an offbeat hi-hat and next to no low band. The full-band onset cannot tell the
// two apart: its log scale makes a hi-hat as loud as a kick. Gives the parity of the grid
// beats (k = 0 at `offset`) that carry the slower beat, or -1 to keep the tracked one.
int slower_beat_parity(const Features& f, double offset, double period, double from, double to) {
    std::array<double, 2> low{};
    const auto peak = [](const std::vector<double>& v, long c) {
        double best = 0;
        for (long i = c - 1; i <= c + 1; ++i) {
            if (i >= 0 && i < static_cast<long>(v.size()))
                best = std::max(best, v[static_cast<std::size_t>(i)]);
        }
        return best;
    };
    for (double k = std::ceil((from - offset) / period); offset + k * period <= to; ++k) {
        const long c = std::lround(time_frame(offset + k * period));
        const auto q = static_cast<std::size_t>(std::lround(k)) % 2;
        low[q] += peak(f.low, c);
    }
    const std::size_t strong = low[1] > low[0] ? 1 : 0, weak = 1 - strong;
    return low[weak] < WEAK_LOW_SHARE * low[strong] ? static_cast<int>(strong) : -1;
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

// The features of the first `sec` seconds.
Features head(const Features& f, double sec) {
    const auto n =
        std::min(f.onset.size(), static_cast<std::size_t>(std::max(0.0, time_frame(sec))));
    const auto cut = [n](const auto& v) {
        return std::decay_t<decltype(v)>(v.begin(), v.begin() + static_cast<long>(n));
    };
    return {cut(f.onset), cut(f.low), cut(f.energy), cut(f.chroma)};
}

// Share of `beats` within START_TOLERANCE_SEC of the fitted grid.
double share_on(const ConstantFit& fit, const std::vector<double>& beats) {
    int on = 0;
    for (double t : beats) {
        const double k = std::round((t - fit.offset_sec) / fit.period_sec);
        on += std::abs(t - fit.offset_sec - k * fit.period_sec) <= START_TOLERANCE_SEC;
    }
    return beats.empty() ? 0.0 : static_cast<double>(on) / static_cast<double>(beats.size());
}

// The tracked beats up to `sec`.
std::vector<double> beats_until(const std::vector<double>& beats, double sec) {
    std::vector<double> out;
    for (double t : beats) {
        if (t <= sec) out.push_back(t);
    }
    return out;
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
    const auto frames = track_beats(pulse, 60.0 * FRAME_RATE / *level_bpm);
    for (double b : refine_beats(samples, f, frames)) out.tracked_beats.push_back(frame_time(b));
    // The whole track on one grid; else its start, when the tempo wanders.
    const std::vector<double>& all_beats = out.tracked_beats;
    auto fit = fit_constant_grid(all_beats, 60.0 / *level_bpm);
    std::vector<double> fitted_beats = all_beats;
    double fitted_until = duration;
    const std::vector<double> start = beats_until(all_beats, all_beats.front() + START_FIT_SEC);
    if (!fit || share_on(*fit, start) < START_SHARE) {
        const auto local = fit_constant_grid(start, 60.0 / *level_bpm);
        if (local && local->inlier_share >= START_SHARE) {
            fit = local;
            fitted_beats = start;
            fitted_until = start.back();
        }
    }
    if (!fit || fit->inlier_share < MIN_INLIER_SHARE) {
        out.no_grid_reason = unsteady;
        return out;
    }
    // Bars and phrases are found at the level the music pulses at; folding into the range comes
    // last, so a halved tempo still starts on a true downbeat.
    const double fitted_bpm = 60.0 / fit->period_sec;
    const double bpm_stderr = 60.0 * fit->period_stderr_sec / (fit->period_sec * fit->period_sec);
    double period = 60.0 / snap_bpm(fitted_bpm, bpm_stderr);
    double offset = recentre(fitted_beats, fit->offset_sec, period);
    if (pulse_share(pulse, offset, period, fitted_beats.front(), fitted_beats.back()) <
        MIN_PULSE_SHARE) {
        out.no_grid_reason = unsteady;
        return out;
    }
    bool halved = false;
    // Above the range the fold halves the tempo anyway; which of the two beats it keeps is
    // then the same question.
    if (range.low <= 30.0 / period) {
        const int parity =
            slower_beat_parity(f, offset, period, fitted_beats.front(), fitted_beats.back());
        if (parity >= 0) {
            offset += parity * period;
            period *= 2;
            halved = true;
        }
    }
    const Features start_features = fitted_until < duration ? head(f, fitted_until) : Features{};
    const Features& bar_features = fitted_until < duration ? start_features : f;
    // Music a little faster than the tracking range is tracked at half its tempo, and the
    // tracker may follow its backbeats (kick and snare together): when bars counted in half
    // beats start between two tracked beats, the half beat is the music's beat.
    double beat = period;
    BarPhase bar;
    if (!halved && 2 * 60.0 / period <= FASTEST_BEAT_BPM) {
        const BarPhase half = find_bar_phase(bar_features, offset, period / 2);
        if (half.phase % 2 == 1) {
            beat = period / 2;
            bar = half;
        }
    }
    if (beat == period) bar = find_bar_phase(bar_features, offset, period);
    const double first_downbeat = offset + bar.phase * beat;
    Grid g;
    g.bpm = fold_into_range(60.0 / beat, range);
    const double grid_bar = BEATS_PER_BAR * g.beat_sec();
    g.first_beat_sec = first_downbeat - std::floor(first_downbeat / grid_bar) * grid_bar;
    // A track that starts on its "1" has it measured a hair either side of 0 s; one bar later
    // would be the wrong "1" to start the track on.
    if (grid_bar - g.first_beat_sec <= START_SLACK_SEC) g.first_beat_sec = 0;
    g.bar_confidence = bar.confidence;
    g.phrases = find_phrase_changes(f, first_downbeat, beat);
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
