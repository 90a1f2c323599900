/*
 * Judges how hot cues and loops sit against a beat grid. Each mark gives its offset from the
 * nearest beat, and the median and the median absolute deviation of those offsets decide the
 * verdict, so a few stray marks do not move it.
 */
#include "djcore/beatcheck/cue_alignment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "djcore/common/rounding.hpp"

namespace djcore::beatcheck {

namespace {

// Sorts a copy and averages the two middle values for an even count. The caller passes at least
// two values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

CueAlignment cue_alignment(std::optional<double> first_beat_sec, double bpm,
                           const std::vector<mixxxdb::MarkRecord>& marks) {
    CueAlignment out;
    if (!first_beat_sec || bpm == 0.0 || marks.empty()) return out;
    const double period = 60.0 / bpm;
    std::vector<double> residuals;
    for (const auto& m : marks) {
        if (m.start < 0) continue;
        const double k = (m.start - *first_beat_sec) / period;
        // The residual lies in [−0.5, 0.5]. Example: at 120 BPM with the first beat at 0, a cue at
        // 10.1 s is beat 20.2; this rounds to 20, so the residual is +0.2.
        residuals.push_back(k - round_half_even(k));
    }
    // Marks with a negative start were skipped above, and one usable mark cannot show a shared
    // offset.
    if (residuals.size() < 2) return out;
    const double m = median(residuals);
    std::vector<double> deviations;
    for (double r : residuals) deviations.push_back(std::fabs(r - m));
    const double spread = median(deviations);

    out.scattered = spread > 0.1;
    // Scattered cues are never reported as offset as well, though offset_beats still holds the
    // median.
    const bool offset = std::fabs(m) >= 0.06 && !out.scattered;
    out.offset_beats = round_half_even(m, 3);
    if (out.scattered)
        out.detail = "cues scattered";
    else if (offset)
        out.detail = fmt::format("cues {:+.2f} beat off", m);
    out.misaligned = out.scattered || offset;
    return out;
}

}  // namespace djcore::beatcheck
