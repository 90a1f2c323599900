#pragma once
// Local wall-clock texts (file names, log headers, default set names).

#include <string>

namespace djcore {

// Seconds since the epoch, now.
double epoch_now();
// strftime of the given moment (or now) in local time, e.g. "%Y%m%d-%H%M%S".
std::string local_time_text(const char* format, double epoch_seconds);
std::string local_time_text(const char* format);

}  // namespace djcore
