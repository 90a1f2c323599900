/*
 * Runs children to completion or streams their output line by line. _run polls the separate stdout
 * and stderr pipes and hands each readable chunk to a sink. It enforces an optional deadline by
 * killing and reaping the child, then returns the exit code and the captured text. _stream merges
 * stderr into stdout, cuts the one pipe into lines with LineSplitter, and logs or forwards them.
 * Both wait for exit with wait_exited while the child is still registered, drop the registration,
 * and reap only afterwards.
 */
#include "djcore/process/process.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "djcore/common/utf8.hpp"

namespace djcore::process {

namespace {

using Clock = std::chrono::steady_clock;

// Hands what is available on fd to sink; false at end of stream or on error. A pipe holds up
// to 64 KiB: one read takes all of it.
bool read_some(int fd, const std::function<void(std::string_view)>& sink) {
    // A single read is handed over and then the function returns, so the poll loop can check the
    // deadline and the other pipe between reads.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            sink(std::string_view(buf, static_cast<std::size_t>(n)));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

RunResult _run(const std::vector<std::string>& argv, const RunOptions& options) {
    SpawnOptions spawn;
    spawn.env = options.env;
    spawn.cwd = options.cwd;
    ChildProcess child = ChildProcess::spawn(argv, spawn);
    std::optional<ActiveProcess> registration;
    if (options.cancellable) registration.emplace(child);

    std::optional<Clock::time_point> deadline;
    if (options.timeout) {
        // Fractional seconds are kept: 2.5 becomes 2500 ms.
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*options.timeout));
    }
    std::string out, err;
    // When on_stdout is set, nothing is appended to out, so RunResult::out stays empty.
    const std::function<void(std::string_view)> to_out =
        options.on_stdout ? options.on_stdout
                          : std::function<void(std::string_view)>(
                                [&](std::string_view chunk) { out.append(chunk); });
    const std::function<void(std::string_view)> to_err = [&](std::string_view chunk) {
        err.append(chunk);
    };
    while (child.stdout_fd() >= 0 || child.stderr_fd() >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        for (int fd : {child.stdout_fd(), child.stderr_fd()}) {
            // Closed pipes drop out of the set, and the loop ends once both have reached
            // end-of-file.
            if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
        }
        int wait_ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            // On expiry, the registration is dropped after the kill and before the reap, so the
            // registry never holds a reaped pid.
            if (left.count() <= 0) {
                child.kill();
                registration.reset();
                child.wait();
                throw TimeoutExpired("Timed out after " + std::to_string(*options.timeout) +
                                     " s: " + argv[0]);
            }
            // The poll waits at most the time left. -1 means no time-out.
            wait_ms = static_cast<int>(left.count());
        }
        const int ready = ::poll(fds, count, wait_ms);
        // EINTR goes round the loop again. Any other poll error stops reading.
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            const bool is_out = fds[k].fd == child.stdout_fd();
            // End of file or a read error closes only that stream.
            if (!read_some(fds[k].fd, is_out ? to_out : to_err)) {
                is_out ? child.close_stdout() : child.close_stderr();
            }
        }
    }
    child.wait_exited();
    registration.reset();
    RunResult result;
    result.returncode = child.wait();
    // Unless raw_stdout is set, output is passed through to_valid_utf8.
    result.out = options.raw_stdout ? std::move(out) : to_valid_utf8(out);
    result.err = to_valid_utf8(err);
    return result;
}

// after_cr_ survives between calls, so a CR ending one chunk and an LF starting the next make one
// line end. "a\r\nb" emits "a" and keeps "b" pending. "a\n\n" emits "a" and then "".
void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string&&)>& emit) {
    for (char c : bytes) {
        if (c == '\n' && after_cr_) {
            after_cr_ = false;  // the LF of a CR LF pair: the line was already emitted
            continue;
        }
        after_cr_ = false;
        if (c == '\n' || c == '\r') {
            after_cr_ = c == '\r';
            // Clearing after the move makes the moved-from string empty for certain.
            emit(std::move(pending_));
            pending_.clear();
        } else {
            pending_.push_back(c);
        }
    }
}

// The state is reset so the splitter can be reused.
void LineSplitter::finish(const std::function<void(std::string&&)>& emit) {
    if (!pending_.empty()) emit(std::move(pending_));
    pending_.clear();
    after_cr_ = false;
}

int _stream(const std::vector<std::string>& argv, const LogFn& log, const StreamOptions& options) {
    SpawnOptions spawn;
    spawn.env = options.env;
    spawn.cwd = options.cwd;
    spawn.out = Output::Pipe;
    spawn.err = Output::Merge;
    ChildProcess child = ChildProcess::spawn(argv, spawn);
    // On every way out — also an exception from log (a stop) — the registration ends before
    // the child (killed by its destructor if still running) is reaped.
    std::optional<ActiveProcess> registration(std::in_place, child);

    auto handle = [&](std::string&& raw) {
        std::string line = rstrip(to_valid_utf8(raw));
        // Blank lines, including those that are only white space, are dropped.
        if (line.empty()) return;
        if (options.on_line) {
            options.on_line(line);
        } else if (!(options.skip && options.skip(line))) {
            log("  " + line);
        }
    };
    LineSplitter splitter;
    const std::function<void(std::string_view)> feed = [&](std::string_view chunk) {
        splitter.feed(chunk, handle);
    };
    // Reads block with no time-out. Only end-of-file or an error ends the loop.
    while (child.stdout_fd() >= 0) {
        if (!read_some(child.stdout_fd(), feed)) {
            child.close_stdout();
            break;
        }
    }
    // Emits a final line that has no line end.
    splitter.finish(handle);
    child.wait_exited();
    registration.reset();
    return child.wait();
}

}  // namespace djcore::process
