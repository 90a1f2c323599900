/*
 * Writes each log message to standard output followed by a newline.
 */
#include "djcore/common/callbacks.hpp"

#include <cstdio>

namespace djcore {

void print_log(const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing shows each line at once, even when output goes to a pipe.
    std::fflush(stdout);
}

}  // namespace djcore
