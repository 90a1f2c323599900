#pragma once
// Running child programs: to completion with captured output (_run), or with their output
// handed on line by line while they run (_stream).

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/common/environment.hpp"
#include "djcore/common/error.hpp"
#include "djcore/process/active_procs.hpp"
#include "djcore/process/child_process.hpp"

namespace djcore::process {

// A child did not finish within its time-out; it has been killed.
class TimeoutExpired : public djcore::Error {
  public:
    explicit TimeoutExpired(const std::string& message)
        : djcore::Error(djcore::ErrorKind::ToolFailed, message) {}
};

struct RunOptions {
    std::optional<double> timeout;  // seconds
    std::optional<Environment> env;
    std::optional<std::filesystem::path> cwd;
    // Register the child so that Stop kills it (long children of a job).
    bool cancellable = false;
    // Keep standard output as the bytes the child wrote (raw samples), not as UTF-8 text.
    bool raw_stdout = false;
    // When set, standard output goes here chunk by chunk as it arrives and RunResult::out stays
    // empty: minutes of samples are not held as bytes first.
    std::function<void(std::string_view)> on_stdout;
};

struct RunResult {
    int returncode = 0;  // exit status, or minus the signal number
    std::string out;
    std::string err;
};

// Runs to completion with standard output and standard error captured separately (decoded as
// UTF-8 unless `raw_stdout`). Throws SpawnError when the program cannot be started and
// TimeoutExpired on a time-out.
RunResult _run(const std::vector<std::string>& argv, const RunOptions& options = {});

struct StreamOptions {
    std::optional<Environment> env;
    std::optional<std::filesystem::path> cwd;
    // Lines for which this returns true are not logged.
    std::function<bool(const std::string&)> skip;
    // When set, receives every line instead of the log (skip is then not consulted).
    std::function<void(const std::string&)> on_line;
};

// Runs with standard error merged into standard output and hands each non-empty line
// (trailing white space removed; LF, CR and CR LF all end a line) to `log` with two blanks in
// front, as it arrives. The child is in the Stop registry while it runs. Returns the exit
// code; a non-zero exit is not an error here. Errors raised by `log` or `on_line` (a stop)
// propagate after the child has been killed and reaped.
int _stream(const std::vector<std::string>& argv, const LogFn& log,
            const StreamOptions& options = {});

// Splits a byte stream into lines at LF, CR or CR LF, across chunk boundaries.
class LineSplitter {
  public:
    // Feeds bytes; calls `emit` for every complete line (without its line end).
    void feed(std::string_view bytes, const std::function<void(std::string&&)>& emit);
    // Emits the last line if the stream did not end with a line end.
    void finish(const std::function<void(std::string&&)>& emit);

  private:
    std::string pending_;
    bool after_cr_ = false;
};

}  // namespace djcore::process
