/*
 * Turns progress points into a time-left text and at most one slow-down warning per series. update
 * keeps (count, time) marks from the series' first point and divides elapsed time by items done to
 * get seconds per item. On long batches it also compares the pace over the first and last four
 * marks. reset starts a new phase and allows the warning again.
 */
#include "korvel/jobs/eta.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "djcore/common/rounding.hpp"

namespace korvel {

std::string format_time_left(double remaining) {
    // Minutes are truncated and seconds floored: 150 s gives "~2 min left", 89.6 s gives "~89 s
    // left", and 0.3 s gives "~1 s left".
    if (remaining >= 90) return fmt::format("~{} min left", static_cast<long>(remaining / 60));
    return fmt::format("~{} s left", std::max(1L, static_cast<long>(std::floor(remaining))));
}

void EtaEstimator::reset() {
    t0_.reset();
    marks_.clear();
    slow_warned_ = false;
}

EtaEstimator::Update EtaEstimator::update(int i, int total, double now) {
    Update out;
    // A first point, or any i of 1 or less, restarts the series with a single mark.
    if (!t0_ || i <= 1) {
        // Every flow's first item starts a new series; the warning flag belongs to the phase.
        t0_ = now;
        marks_ = {{i, now}};
        return out;
    }
    // Repeated or backward counts add no mark, so marks_ stays strictly increasing in count.
    if (i > marks_.back().first) marks_.emplace_back(i, now);

    const auto& first = marks_.front();
    // Example: the first mark is (1, 100) and i = 5 arrives at 140. Then done is 4, per is 10 s,
    // and with a total of 10 the remaining time is 50 s, giving "~50 s left". Paces under 3 s show
    // no text.
    const int done = std::max(1, i - first.first);
    const double per = (now - first.second) / done;
    const double remaining = per * std::max(0, total - i);
    if (total > 1 && per >= 3) out.text = format_time_left(remaining);

    // Seven marks is the minimum. The first and last windows each span three steps, and with
    // exactly seven marks they share mark 3. A start pace of 40 s and an end pace of 110 s (over
    // 100) trigger the warning.
    if (!slow_warned_ && per >= 30 && marks_.size() >= 7) {
        const auto pace = [](const std::pair<int, double>& a, const std::pair<int, double>& b) {
            return (b.second - a.second) / (b.first - a.first);
        };
        const std::size_t n = marks_.size();
        const double start_pace = pace(marks_[0], marks_[3]);
        const double end_pace = pace(marks_[n - 4], marks_[n - 1]);
        if (start_pace > 0 && end_pace > 2.5 * start_pace) {
            slow_warned_ = true;
            out.warning = fmt::format(
                "\n⚠️  The pace is dropping a lot ({}s → {}s per track) — a known "
                "Apple-silicon effect on long stem batches. Consider stopping and continuing "
                "later (after a reboot or cool-down); finished tracks are skipped next time.",
                djcore::round_half_even_int(start_pace), djcore::round_half_even_int(end_pace));
        }
    }
    return out;
}

}  // namespace korvel
