/*
 * Turns a beat-strength curve into a tempo and a grid: estimate_bpm reads the period from an
 * autocorrelation comb, track_beats follows the onsets at that period by dynamic programming,
 * fit_constant_grid lays one straight line through the tracked beats, and snap_bpm rounds the
 * tempo to a whole number when the fit's error allows it. track_beats works in frames, the grid
 * fit in seconds.
 */
#include "djcore/gridan/tracker.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "djcore/analyze/tempo.hpp"
#include "djcore/gridan/features.hpp"

namespace djcore::gridan {

namespace {

// How strictly the tracker keeps to the period: the penalty weight of log(interval/period)².
constexpr double TIGHTNESS = 100.0;

// A fitted line: intercept a, slope b and the standard error of the slope, left 0 when it cannot
// be estimated.
struct Line {
    double a = 0, b = 0, stderr_b = 0;
};

// y = a + b·x by least squares.
Line least_squares(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    Line l;
    // When all x are equal there is no slope: b falls back to 0 and a to the mean of y.
    l.b = sxx > 0 ? sxy / sxx : 0;
    l.a = my - l.b * mx;
    double sse = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double r = y[i] - l.a - l.b * x[i];
        sse += r * r;
    }
    // The slope's standard error needs more than two points and some spread in x; otherwise
    // stderr_b stays 0.
    if (x.size() > 2 && sxx > 0) l.stderr_b = std::sqrt(sse / (n - 2) / sxx);
    return l;
}

}  // namespace

double fold_into_range(double bpm, const BpmRange& range) {
    // Zero and negative tempos would double forever in the second loop, so they return unchanged,
    // and so does NaN; 290 in 70..140 halves to 145, then to 72.5.
    if (!(bpm > 0)) return bpm;
    while (bpm > range.high) bpm /= 2;
    while (bpm < range.low) bpm *= 2;
    return bpm;
}

std::optional<double> estimate_bpm(const std::vector<double>& pulse) {
    // Two minutes are plenty for the period.
    const std::size_t limit = static_cast<std::size_t>(120 * FRAME_RATE);
    std::vector<double> env(pulse.begin(),
                            pulse.begin() + static_cast<long>(std::min(pulse.size(), limit)));
    // Fewer than 8 frames give no tempo.
    if (env.size() < 8) return std::nullopt;
    const double mean =
        std::accumulate(env.begin(), env.end(), 0.0) / static_cast<double>(env.size());
    // Subtracting the mean and clipping at zero keeps only the above-average pulses; a flat curve
    // ends all zero and has no tempo.
    for (double& v : env) v = std::max(0.0, v - mean);
    if (std::all_of(env.begin(), env.end(), [](double v) { return v == 0.0; })) return std::nullopt;
    const auto acf = analyze::unbiased_autocorrelation(env);
    // Interpolates linearly between lags because a tempo's lag in frames is fractional; 120 BPM is
    // about 21.5 frames. Lags past the end count as 0.
    const auto at = [&](double lag) {
        const auto k = static_cast<std::size_t>(lag);
        if (k + 1 >= acf.size()) return 0.0;
        const double frac = lag - static_cast<double>(k);
        return acf[k] * (1 - frac) + acf[k + 1] * frac;
    };
    // A comb over four beats: the beat's period repeats at each multiple, a bar's half or a
    // hi-hat's offbeat does not fit inside the tracking range at all.
    std::optional<double> best;
    double best_score = 0;
    // Scans in steps of 0.05 BPM with the upper end excluded; only a strictly higher score
    // replaces the best, so a tie keeps the slower tempo.
    for (double bpm = TRACKING_RANGE.low; bpm < TRACKING_RANGE.high; bpm += 0.05) {
        const double lag = 60.0 * FRAME_RATE / bpm;
        double score = 0;
        for (int m = 1; m <= 4; ++m) score += at(m * lag);
        if (!best || score > best_score) {
            best = bpm;
            best_score = score;
        }
    }
    // A best comb sum at or below zero means no periodicity.
    if (best_score <= 0) return std::nullopt;
    return best;
}

std::vector<double> track_beats(const std::vector<double>& onset, double period) {
    const long n = static_cast<long>(onset.size());
    // Empty onsets or a period below 2 frames give no beats.
    if (n == 0 || period < 2) return {};
    double mean = 0, sq = 0;
    for (double v : onset) {
        mean += v;
        sq += v * v;
    }
    mean /= static_cast<double>(n);
    // Onsets are divided by their standard deviation but not centred; the floor keeps a constant
    // curve from dividing by zero.
    const double sd = std::sqrt(std::max(1e-12, sq / static_cast<double>(n) - mean * mean));
    std::vector<double> local(onset.size());
    for (long t = 0; t < n; ++t)
        local[static_cast<std::size_t>(t)] = onset[static_cast<std::size_t>(t)] / sd;

    std::vector<double> score(local.size());
    std::vector<long> back(local.size(), -1);
    // Each frame looks back from half to twice the period for its predecessor: with a period of
    // 21.5 frames, that is 11 to 43 frames back.
    const long reach_lo = static_cast<long>(std::round(period / 2));
    const long reach_hi = static_cast<long>(std::round(period * 2));
    for (long t = 0; t < n; ++t) {
        double best = 0;
        long from = -1;
        for (long tau = t - reach_hi; tau <= t - reach_lo; ++tau) {
            if (tau < 0) continue;
            // The penalty grows with the squared log of the interval over the period: an interval
            // 10% long costs 100·0.0091 ≈ 0.91.
            const double g = std::log(static_cast<double>(t - tau) / period);
            const double s = score[static_cast<std::size_t>(tau)] - TIGHTNESS * g * g;
            if (from < 0 || s > best) {
                best = s;
                from = tau;
            }
        }
        const auto ti = static_cast<std::size_t>(t);
        // A frame links to its best predecessor only when that chain's score is positive;
        // otherwise it starts a new chain from its own onset.
        if (from >= 0 && best > 0) {
            score[ti] = local[ti] + best;
            back[ti] = from;
        } else {
            score[ti] = local[ti];
        }
    }
    // End on the best score within the last period.
    long end = std::max(0L, n - static_cast<long>(std::ceil(period)));
    for (long t = end; t < n; ++t) {
        if (score[static_cast<std::size_t>(t)] > score[static_cast<std::size_t>(end)]) end = t;
    }
    std::vector<double> beats;
    // Backtracking stops at a frame without a predecessor (back is -1), so the beats come out
    // newest first and are reversed below.
    for (long t = end; t >= 0; t = back[static_cast<std::size_t>(t)]) {
        // The parabola through the peak and its neighbours places the beat between frames.
        double pos = static_cast<double>(t);
        if (t > 0 && t + 1 < n) {
            const double a = onset[static_cast<std::size_t>(t - 1)];
            const double b = onset[static_cast<std::size_t>(t)];
            const double c = onset[static_cast<std::size_t>(t + 1)];
            const double denom = a - 2 * b + c;
            // Only a peak of the raw onset that curves downward is shifted, by at most half a
            // frame: a=1, b=3, c=2 gives denom -3 and a shift of 0.5·(-1)/(-3) ≈ +0.17.
            if (b >= a && b >= c && denom < 0) pos += std::clamp(0.5 * (a - c) / denom, -0.5, 0.5);
        }
        beats.push_back(pos);
    }
    std::reverse(beats.begin(), beats.end());
    return beats;
}

std::optional<ConstantFit> fit_constant_grid(const std::vector<double>& beats, double period) {
    // At least 8 beats are needed here, and again after each round of pruning.
    if (beats.size() < 8 || !(period > 0)) return std::nullopt;
    // Number the beats by the period so that a skipped beat keeps its place on the line.
    std::vector<double> index(beats.size());
    for (std::size_t i = 1; i < beats.size(); ++i) {
        // A gap near two periods counts two steps, so the beat after a missed one keeps its place;
        // any gap under 1.5 periods counts one.
        const double steps = std::max(1.0, std::round((beats[i] - beats[i - 1]) / period));
        index[i] = index[i - 1] + steps;
    }
    std::vector<char> keep(beats.size(), 1);
    Line line{beats.front(), period, 0};
    for (int round = 0; round < 4; ++round) {
        std::vector<double> x, y;
        for (std::size_t i = 0; i < beats.size(); ++i) {
            if (keep[i]) {
                x.push_back(index[i]);
                y.push_back(beats[i]);
            }
        }
        if (x.size() < 8) return std::nullopt;
        line = least_squares(x, y);
        // Renumber against the fitted line (a drift of the first numbering is undone) and keep
        // the beats near it.
        const double tolerance = (round < 2 ? 0.35 : 0.2) * line.b;
        for (std::size_t i = 0; i < beats.size(); ++i) {
            // Every beat, dropped or not, is renumbered and judged again each round, so one
            // dropped early can come back.
            index[i] = std::round((beats[i] - line.a) / line.b);
            keep[i] = std::abs(beats[i] - line.a - line.b * index[i]) <= tolerance;
        }
    }
    ConstantFit fit;
    fit.period_sec = line.b;
    fit.period_stderr_sec = line.stderr_b;
    fit.offset_sec = line.a;
    // The share comes from the last round's flags, judged against the final line at the 0.2-period
    // tolerance.
    fit.inlier_share = static_cast<double>(std::count(keep.begin(), keep.end(), 1)) /
                       static_cast<double>(beats.size());
    return fit;
}

double snap_bpm(double bpm, double bpm_stderr) {
    const double whole = std::round(bpm);
    // The tolerance is three standard errors, held between 0.005 and 0.05 BPM: 127.97 with stderr
    // 0.01 lies within 0.03 of 128 and snaps, while with stderr 0.001 the floor of 0.005 keeps
    // 127.97.
    const double tolerance = std::clamp(3 * bpm_stderr, 0.005, 0.05);
    return std::abs(bpm - whole) <= tolerance ? whole : bpm;
}

}  // namespace djcore::gridan
