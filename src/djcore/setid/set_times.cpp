/*
 * Estimates how long scans will take and turns times into the short texts shown to the user.
 */
#include "djcore/setid/set_times.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "djcore/common/rounding.hpp"

namespace djcore::setid {

// A 3600 s mix at step 30 gives 120 fragments × 2.7 = 324 s.
double estimate_scan_seconds(double duration, double step) {
    return std::max(10.0, duration / step * SECS_PER_FRAGMENT);
}

// A 90 s gap at step 10 gives 9 × 6 = 54 s; with no long gap it is 0.
double estimate_refine_seconds(const std::vector<Item>& items, double step) {
    double total = 0;
    for (const auto& it : items)
        if (it.unknown && it.end - it.start >= MIN_GAP) total += it.end - it.start;
    return total / step * SECS_PER_GAP_FRAGMENT;
}

std::string fmt_eta(std::optional<double> seconds) {
    if (!seconds) return "";
    const long long s = std::max(0LL, static_cast<long long>(std::floor(*seconds)));
    // Under a minute, seconds round down to a multiple of 5, at least 5: 47 gives "nog ~45 s".
    // Above that minutes round to nearest: 89 s gives 1, and 3570 s gives "nog ~1 u 0 min".
    if (s < 60) return fmt::format("nog ~{} s", std::max(5LL, s / 5 * 5));
    const long long m = (s + 30) / 60;
    if (m < 60) return fmt::format("nog ~{} min", m);
    return fmt::format("nog ~{} u {} min", m / 60, m % 60);
}

std::string _fmt_t(double seconds) {
    const long long s = std::max<long long>(0, round_half_even_int(seconds));
    if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{:02}:{:02}", s / 60, s % 60);
}

}  // namespace djcore::setid
