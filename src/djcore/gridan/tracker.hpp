#pragma once
// Beats from the onset strength: the tempo from its autocorrelation, the beats by dynamic
// programming (each beat on a strong onset, about one period after the one before), and the
// one constant grid that fits all of them best.

#include <optional>
#include <vector>

#include "djcore/gridan/grid.hpp"

namespace djcore::gridan {

// The beat is tracked at a tempo in this range, where the kick and snare of dance music pulse;
// a slower reading of the autocorrelation is usually the bar's half, a faster one the hi-hats.
inline constexpr BpmRange TRACKING_RANGE{90, 179.99};

// Halve above the range, double below it; both ends stay.
double fold_into_range(double bpm, const BpmRange& range);

// The beat's tempo within TRACKING_RANGE (not yet folded into the user's range), roughly:
// the fitted grid makes it exact. Nothing without any periodicity.
std::optional<double> estimate_bpm(const std::vector<double>& pulse);

// Beat positions in (fractional) frames, following the onsets at about `period` frames.
std::vector<double> track_beats(const std::vector<double>& onset, double period);

struct ConstantFit {
    double period_sec = 0;
    double offset_sec = 0;    // a grid beat's time: offset + k·period for whole k
    double inlier_share = 0;  // tracked beats within a fifth of a period of the grid
    double period_stderr_sec = 0;
};

// Least squares over the tracked beats (seconds), dropping those far off the line; nothing
// for fewer than 8 beats.
std::optional<ConstantFit> fit_constant_grid(const std::vector<double>& beats_sec,
                                             double period_sec);

// Produced music sits on whole BPM: take the whole number when the fit cannot tell them apart.
double snap_bpm(double bpm, double bpm_stderr);

}  // namespace djcore::gridan
