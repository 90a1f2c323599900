#include "djcore/process/active_procs.hpp"

#include <signal.h>

#include <mutex>
#include <set>

#include "djcore/process/child_process.hpp"

namespace djcore::process {

namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::set<pid_t>& registry() {
    static std::set<pid_t> procs;
    return procs;
}

// Set by a Stop until the next job begins: a parallel worker that starts a child just after
// the Stop must not get a full run out of it.
bool& stopped() {
    static bool s = false;
    return s;
}

void kill_group(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

}  // namespace

// Pids stay registered only while their child is unreaped (see ChildProcess::wait_exited),
// so a kill from the registry can never hit a recycled pid.
ActiveProcess::ActiveProcess(ChildProcess& child) : pid_(child.pid()) {
    std::lock_guard lock(registry_mutex());
    registry().insert(pid_);
    if (stopped()) kill_group(pid_);
}

ActiveProcess::~ActiveProcess() {
    std::lock_guard lock(registry_mutex());
    registry().erase(pid_);
}

void cancel_active_procs() {
    // Kill while holding the mutex: an owner deregisters before it reaps, so every pid seen
    // here still belongs to our child.
    std::lock_guard lock(registry_mutex());
    stopped() = true;
    for (pid_t pid : registry()) kill_group(pid);
}

void allow_active_procs() {
    std::lock_guard lock(registry_mutex());
    stopped() = false;
}

std::size_t active_proc_count() {
    std::lock_guard lock(registry_mutex());
    return registry().size();
}

}  // namespace djcore::process
