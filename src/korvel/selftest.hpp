#pragma once
// The start-up self-test: prints what the installation has, one line each.

#include <ostream>

namespace korvel {

// Returns the process exit status: 0 when every check passed.
int selftest(std::ostream& out);

}  // namespace korvel
