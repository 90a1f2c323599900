/*
 * Straightens drifting beats: each beat is numbered by rounding its gap over the median gap (at
 * least one step), so a skipped beat advances two, and it is mapped to the first beat plus that
 * number of target periods.
 */
#include "djcore/gridan/time_map.hpp"

#include <algorithm>
#include <cmath>

namespace djcore::gridan {

TimeMap straighten(const std::vector<double>& beats, double period, double duration) {
    TimeMap map;
    if (beats.size() < 2 || !(period > 0)) return map;
    std::vector<double> gaps(beats.size() - 1);
    for (std::size_t i = 1; i < beats.size(); ++i) gaps[i - 1] = beats[i] - beats[i - 1];
    std::vector<double> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    const double gap = sorted[sorted.size() / 2];
    double index = 0;
    map.points.emplace_back(beats.front(), beats.front());
    for (std::size_t i = 1; i < beats.size(); ++i) {
        index += std::max(1.0, std::round(gaps[i - 1] / gap));
        const double target = beats.front() + index * period;
        // A point is kept only when both its times rise past the last kept point, so the map stays
        // strictly increasing.
        if (beats[i] > map.points.back().first && target > map.points.back().second) {
            map.points.emplace_back(beats[i], target);
        }
    }
    const auto& [last_src, last_tgt] = map.points.back();
    map.target_duration_sec = last_tgt + std::max(0.0, duration - last_src);
    return map;
}

}  // namespace djcore::gridan
