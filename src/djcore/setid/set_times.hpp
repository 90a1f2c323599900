#pragma once
// Time texts and work estimates of set identification.

#include <optional>
#include <string>
#include <vector>

#include "djcore/setid/set_records.hpp"

namespace djcore::setid {

// duration / step × 2.7 s, at least 10 s.
double estimate_scan_seconds(double duration, double step = DEFAULT_STEP);
// The unknown stretches of at least MIN_GAP, scanned again at `step`, at 6 s a fragment.
double estimate_refine_seconds(const std::vector<Item>& items, double step = FINE_STEP);

// "nog ~45 s", "nog ~3 min", "nog ~1 u 10 min"; empty for nothing.
std::string fmt_eta(std::optional<double> seconds);
// "04:05", "1:02:03": whole seconds (halves to even), negative as 0.
std::string _fmt_t(double seconds);

}  // namespace djcore::setid
