#pragma once
// The time map that straightens a drifting track: each tracked beat moves onto a constant grid
// of the target tempo, the first beat stays where it is.

#include <utility>
#include <vector>

namespace djcore::gridan {

struct TimeMap {
    std::vector<std::pair<double, double>> points;  // (source sec, target sec), both rising
    double target_duration_sec = 0;
};

// Beats (seconds, rising) numbered by their median gap; a beat that would not keep the map
// rising is left out. The part after the last beat keeps its length.
TimeMap straighten(const std::vector<double>& beats_sec, double target_period_sec,
                   double duration_sec);

}  // namespace djcore::gridan
