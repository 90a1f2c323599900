#pragma once
// How far a track's tracked beats stray from one straight grid, and whether warping them onto
// it is worth doing. Measures come from the beats before the constant fit.

#include <string>
#include <vector>

namespace djcore::gridan {

struct DriftMeasures {
    int n_beats = 0;
    double bpm = 0;            // the straight grid's tempo through the tracked beats
    double wobble_rms_ms = 0;  // RMS distance of the beats from that grid
    double drift_pct = 0;      // 5-95 % spread of the 16-beat local tempo over its median
    double p95_stretch = 0;    // 95th percentile of |local stretch - 1|, in percent
};

// Nothing meaningful below 17 beats: all zero but n_beats.
DriftMeasures measure_drift(const std::vector<double>& beats_sec);

struct WarpVerdict {
    bool warp = false;
    std::string reason;
};

// One rule table decides; the steady reason contains "al strak".
WarpVerdict warp_guard(const DriftMeasures& m);

// The line that tells a track the guard left alone.
std::string not_warped_line(const WarpVerdict& verdict);

}  // namespace djcore::gridan
