#pragma once
// A stand-in Mixxx: /bin/sleep running under a name of this test process's own, which
// KORVEL_MIXXX_PROCESS_NAME makes the running check look for. Tests run in parallel, so a
// stand-in must never be seen by a test that expects Mixxx to be closed.

#include <unistd.h>
#include <string>

#include "support/temp_home.hpp"

namespace korvel_test {

inline std::string fake_mixxx_name() {
    return "mixxx-" + std::to_string(::getpid());
}

// Sets the name for this process; the test then starts fake_mixxx_name() copied from sleep.
class FakeMixxxName {
  public:
    FakeMixxxName() : env_("KORVEL_MIXXX_PROCESS_NAME", fake_mixxx_name()) {}

  private:
    ScopedEnv env_;
};

}  // namespace korvel_test
