#include "djcore/gridan/warp_guard.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace djcore::gridan {

namespace {

constexpr std::size_t LOCAL_BEATS = 16;

// The guard: its limits and its rules, the first rule that applies decides. Between "steady"
// and "irregular" lies the drift that warping fixes; beyond "irregular" the beats are not a
// tempo to straighten (rubato, tempo changes, a tracker that lost the beat).
constexpr int MIN_BEATS = 32;
constexpr double STEADY_WOBBLE_MS = 8.0;
constexpr double STEADY_DRIFT_PCT = 1.0;
// A slow wander piles up a large wobble that warping removes; irregular is a local tempo that
// jumps (the 16-beat stretch or the spread of the local tempo).
constexpr double IRREGULAR_STRETCH_PCT = 6.0;
constexpr double IRREGULAR_DRIFT_PCT = 8.0;

enum class Check { FewBeats, Steady, Irregular, Drifts };

struct Rule {
    Check check;
    bool warp;
    const char* reason;
};

constexpr Rule RULES[] = {
    {Check::FewBeats, false, "too few beats to judge the tempo"},
    {Check::Steady, false, "al strak: the tempo is already steady"},
    {Check::Irregular, false, "too irregular to warp reliably"},
    {Check::Drifts, true, "the tempo drifts: warping makes it steady"},
};

bool applies(Check c, const DriftMeasures& m) {
    switch (c) {
        case Check::FewBeats:
            return m.n_beats < MIN_BEATS;
        case Check::Steady:
            return m.wobble_rms_ms <= STEADY_WOBBLE_MS && m.drift_pct <= STEADY_DRIFT_PCT;
        case Check::Irregular:
            return m.p95_stretch >= IRREGULAR_STRETCH_PCT || m.drift_pct >= IRREGULAR_DRIFT_PCT;
        case Check::Drifts:
            return true;
    }
    return true;
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const auto hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

}  // namespace

DriftMeasures measure_drift(const std::vector<double>& beats) {
    DriftMeasures m;
    m.n_beats = static_cast<int>(beats.size());
    if (beats.size() <= LOCAL_BEATS) return m;
    std::vector<double> gaps(beats.size() - 1);
    for (std::size_t i = 1; i < beats.size(); ++i) gaps[i - 1] = beats[i] - beats[i - 1];
    const double gap = percentile(gaps, 0.5);
    // Number the beats so a skipped one keeps its place, then fit one straight grid.
    std::vector<double> index(beats.size());
    for (std::size_t i = 1; i < beats.size(); ++i) {
        index[i] = index[i - 1] + std::max(1.0, std::round(gaps[i - 1] / gap));
    }
    const double n = static_cast<double>(beats.size());
    const double mx = std::accumulate(index.begin(), index.end(), 0.0) / n;
    const double my = std::accumulate(beats.begin(), beats.end(), 0.0) / n;
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        sxx += (index[i] - mx) * (index[i] - mx);
        sxy += (index[i] - mx) * (beats[i] - my);
    }
    const double period = sxy / sxx;
    double sq = 0;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        const double r = beats[i] - (my + period * (index[i] - mx));
        sq += r * r;
    }
    m.bpm = 60.0 / period;
    m.wobble_rms_ms = 1000.0 * std::sqrt(sq / n);
    std::vector<double> local, stretch;
    for (std::size_t i = 0; i + LOCAL_BEATS < beats.size(); ++i) {
        const double beats_between = index[i + LOCAL_BEATS] - index[i];
        const double span = beats[i + LOCAL_BEATS] - beats[i];
        local.push_back(60.0 * beats_between / span);
        stretch.push_back(100.0 * std::abs(span / (beats_between * period) - 1.0));
    }
    m.drift_pct =
        100.0 * (percentile(local, 0.95) - percentile(local, 0.05)) / percentile(local, 0.5);
    m.p95_stretch = percentile(stretch, 0.95);
    return m;
}

WarpVerdict warp_guard(const DriftMeasures& m) {
    for (const Rule& r : RULES) {
        if (applies(r.check, m)) return {r.warp, r.reason};
    }
    return {};
}

std::string not_warped_line(const WarpVerdict& verdict) {
    return "not warped: " + verdict.reason;
}

}  // namespace djcore::gridan
