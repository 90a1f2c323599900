#pragma once
// The process-wide registry of running children that Stop may kill. Anything that starts a
// long-running child on behalf of a job registers it for as long as it runs.

#include <sys/types.h>

#include <cstddef>

namespace djcore::process {

class ChildProcess;

// Holds a child in the registry from construction until destruction.
class ActiveProcess {
  public:
    explicit ActiveProcess(ChildProcess& child);
    ~ActiveProcess();
    ActiveProcess(const ActiveProcess&) = delete;
    ActiveProcess& operator=(const ActiveProcess&) = delete;

  private:
    pid_t pid_;
};

// Hard-kills every child registered now (a snapshot taken under the registry's mutex), and
// every child registered after it until allow_active_procs(). Never raises; a child that ended
// in the meantime is simply skipped.
void cancel_active_procs();
// A new job begins: registered children run again.
void allow_active_procs();

// How many children are registered now (for diagnostics and tests).
std::size_t active_proc_count();

}  // namespace djcore::process
