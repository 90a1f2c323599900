#pragma once
// The tempo lock as the user runs it: `korvel_grid warp --inplace` on a copy of a drifting
// track, then the warped file analysed again. And the peak memory of one analysis in a child.

#include <filesystem>
#include <string>
#include <vector>

#include "djcore/gridan/grid.hpp"

namespace grid_bench {

struct WarpCheck {
    bool warped = false;         // the program wrote a warped file
    double rubberband_sec = 0;   // as the program reports it
    bool steady_after = false;   // the guard on the warped file says "al strak"
    double wobble_after_ms = 0;  // of the warped file's tracked beats
    double f_after = 0;          // its grid against the true beats moved by the same map
    bool down_after = false;     // its "1" on a moved true downbeat
};

// `beats`/`downbeats`: the truth of the original file; `before`: its analysis.
WarpCheck warp_and_check(const std::string& program, const std::filesystem::path& file,
                         const djcore::gridan::Analysis& before, const std::vector<double>& beats,
                         const std::vector<double>& downbeats,
                         const djcore::gridan::BpmRange& range);

// Peak resident memory (MB) of `argv` run as a child.
double child_peak_mb(const std::vector<std::string>& argv);

// Beat F-measure at ±70 ms and the distance to the nearest value, shared with the main table.
double f_measure(const std::vector<double>& est, const std::vector<double>& ref);
double nearest(const std::vector<double>& v, double x);
inline constexpr double TOLERANCE_SEC = 0.070;

}  // namespace grid_bench
