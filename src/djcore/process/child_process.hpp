#pragma once
// One child program started from an argument vector (never through a shell). The child runs
// in its own process group so that a kill also reaches the programs it started itself.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/common/environment.hpp"
#include "djcore/common/error.hpp"

namespace djcore::process {

// The program could not be started (not found, not executable).
class SpawnError : public djcore::Error {
  public:
    explicit SpawnError(const std::string& message)
        : djcore::Error(djcore::ErrorKind::NotFound, message) {}
};

enum class Output {
    Pipe,     // readable through stdout_fd() / stderr_fd()
    Merge,    // standard error only: into the standard output pipe
    Discard,  // /dev/null
    Inherit,  // the parent's stream
};

struct SpawnOptions {
    std::optional<Environment> env;  // nothing: inherit the process environment
    std::optional<std::filesystem::path> cwd;
    Output out = Output::Pipe;
    Output err = Output::Pipe;
};

// Finds `name` on the PATH of `env` (or of this process); a name holding "/" is taken as is.
std::optional<std::string> find_program(const std::string& name,
                                        const std::optional<Environment>& env = std::nullopt);

class ChildProcess;

// Reads the child's standard output (a pipe) to its end, then closes it. Decoders use it for
// raw samples; the child's exit status is still the caller's to check.
std::string read_stdout_to_end(ChildProcess& child);
// The same, handing each chunk to `sink` as it arrives instead of keeping it.
void read_stdout_to_end(ChildProcess& child, const std::function<void(std::string_view)>& sink);
// The same for a decoder writing raw "f32le" samples: the floats, gathered as they arrive.
std::vector<float> read_f32_to_end(ChildProcess& child);

class ChildProcess {
  public:
    // Starts the program; throws SpawnError when it cannot be started.
    static ChildProcess spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running when its owner goes away is killed and reaped: no orphans, no
    // zombies.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int stdout_fd() const { return out_fd_; }
    int stderr_fd() const { return err_fd_; }
    void close_stdout();
    void close_stderr();

    // Blocks until the child has exited without reaping it, so its pid stays reserved (a
    // registry may still kill it safely). Returns at once after an earlier call.
    void wait_exited();
    // Blocks until the child ends and reaps it; exit code, or minus the signal number.
    int wait();
    // Reaps the child if it has ended; nothing while it is still running.
    std::optional<int> poll();
    bool running();

    void kill();       // SIGKILL to the process group
    void terminate();  // SIGTERM to the process group

  private:
    ChildProcess() = default;
    void signal_group(int sig);
    void release();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace djcore::process
