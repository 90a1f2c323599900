#pragma once
// The time-left text of a progress series and the slow-down warning of long batches.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

class EtaEstimator {
  public:
    struct Update {
        std::string text;                    // "~3 min left", "~12 s left" or empty
        std::optional<std::string> warning;  // the slow-down log line, at most once a series
    };

    // One progress point (i of total) seen at time `now` (seconds).
    Update update(int i, int total, double now);
    // A new phase: forget the series and allow the warning again.
    void reset();

  private:
    std::optional<double> t0_;
    std::vector<std::pair<int, double>> marks_;  // (count, time)
    bool slow_warned_ = false;
};

// "~N min left" from 90 s on, else "~N s left" (at least 1).
std::string format_time_left(double remaining_seconds);

}  // namespace korvel
