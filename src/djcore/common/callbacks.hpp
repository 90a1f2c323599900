#pragma once
// The two ways engine operations report: a line of text and an (i, total) count.

#include <functional>
#include <string>

namespace djcore {

// Receives one human-readable message; it may hold line breaks.
using LogFn = std::function<void(const std::string&)>;
// Receives (i, total) with i counting from 1.
using ProgressFn = std::function<void(int, int)>;

// The log callback used outside jobs: one line on standard output.
void print_log(const std::string& message);

}  // namespace djcore
