/*
 * Reads the system clock as epoch seconds and formats a moment as local-time text with strftime.
 */
#include "djcore/common/clock.hpp"

#include <chrono>
#include <ctime>

namespace djcore {

double epoch_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string local_time_text(const char* format, double epoch_seconds) {
    // Any fraction of a second is dropped by the cast.
    const std::time_t t = static_cast<std::time_t>(epoch_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    // strftime returns 0 when the text does not fit in 64 bytes, and the result is then empty.
    return std::string(buf, n);
}

std::string local_time_text(const char* format) {
    return local_time_text(format, epoch_now());
}

}  // namespace djcore
