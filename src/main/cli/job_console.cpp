/*
 * Runs one Flows job and mirrors its events on the terminal. run_flow_job blocks SIGINT, then
 * builds a JobRunner whose event callback sends "log", "status" and "progress" to a StatusLine and
 * records the result on "done". A separate thread waits for Ctrl-C and cancels the runner. The
 * calling thread starts the body and sleeps on a condition variable until "done", then wakes that
 * thread and joins it. apply_overrides turns --set strings into transient settings beforehand.
 * StatusLine guards all drawing with one mutex, because the runner's callback and the interrupt
 * thread can both write.
 */
#include "cli/job_console.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

namespace korvel::cli {

namespace {

// The status line lives on standard error so that standard output stays a clean log.
class StatusLine {
  public:
    // Whether standard error is a terminal is checked once; when it is not, nothing is drawn, but
    // `print` still writes log lines.
    explicit StatusLine(std::ostream& out) : out_(out), tty_(::isatty(STDERR_FILENO) == 1) {}
    void status(const std::string& text) {
        std::lock_guard lock(m_);
        status_ = text;
        draw();
    }
    void progress(int i, int total, const std::string& eta) {
        std::lock_guard lock(m_);
        i_ = i, total_ = total, eta_ = eta;
        draw();
    }
    // Erases the status line first so a log line never lands in the middle of it, then draws the
    // status again below it.
    void print(const std::string& line) {
        std::lock_guard lock(m_);
        clear();
        out_ << line << "\n" << std::flush;
        draw();
    }
    void finish() {
        std::lock_guard lock(m_);
        clear();
    }

  private:
    void clear() {
        // Carriage return plus the ANSI "erase line" sequence; it is sent only when a status is
        // actually on screen.
        if (tty_ && drawn_) std::fprintf(stderr, "\r\033[2K");
        drawn_ = false;
    }
    void draw() {
        if (!tty_) return;
        std::string bar;
        if (total_ > 0) {
            const int width = 20;
            // For example, i=3 and total=8 give 3*20/8 = 7, so 7 '#' and 13 '-'; the min caps the
            // bar when i runs past total.
            const int filled = std::min(width, i_ * width / total_);
            bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                  std::string(static_cast<std::size_t>(width - filled), '-') + "] " +
                  std::to_string(i_) + "/" + std::to_string(total_);
            if (!eta_.empty()) bar += "  " + eta_;
        }
        std::string line = status_ + bar;
        // Caps the drawn line at 110 bytes so it stays on one terminal row.
        if (line.size() > 110) line = line.substr(0, 110);
        std::fprintf(stderr, "\r\033[2K%s", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    std::mutex m_;
    std::ostream& out_;
    bool tty_;
    bool drawn_ = false;
    std::string status_;
    int i_ = 0, total_ = 0;
    std::string eta_;
};

}  // namespace

bool apply_overrides(Settings& settings, const std::vector<std::string>& overrides) {
    for (const auto& o : overrides) {
        // Splits at the first '=' only, so the value may itself hold '=', e.g. "k=a=b" gives key
        // "k" and value "a=b".
        const auto eq = o.find('=');
        if (eq == std::string::npos) {
            std::cerr << "Bad --set '" << o
                      << "': write it as KEY=VALUE, e.g. --set opt_master=false.\n";
            // Stops at the first bad entry; overrides before it are already in `settings`.
            return false;
        }
        const std::string key = o.substr(0, eq), text = o.substr(eq + 1);
        // The value stays text unless the key's default is boolean; then true/1/on/yes and
        // false/0/off/no become booleans, and any other word stays text for invalid_reason to
        // reject.
        OrderedJson value = text;
        const OrderedJson defaults = DEFAULTS();
        if (defaults.contains(key) && defaults[key].is_boolean()) {
            if (text == "true" || text == "1" || text == "on" || text == "yes") value = true;
            if (text == "false" || text == "0" || text == "off" || text == "no") value = false;
        }
        if (auto why = Settings::invalid_reason(key, value)) {
            std::cerr << "Bad --set '" << o << "': " << *why << ".\n";
            return false;
        }
        // Each valid override is applied on its own as a one-key object.
        settings.set_transient(OrderedJson{{key, value}});
    }
    return true;
}

int run_flow_job(Settings& settings, const Core& core, const std::function<void(Flows&)>& body,
                 bool log_to_stderr) {
    // Ctrl-C is read by a thread of its own; children get the default handling back.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    // Blocking SIGINT here, before any thread is created, makes new threads inherit the mask, so
    // the signal only reaches the sigwait loop below.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    StatusLine line(log_to_stderr ? std::cerr : std::cout);
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    bool produced = false;
    JobRunner runner([&](const std::string& kind, const nlohmann::json& payload) {
        if (kind == "log") {
            line.print(payload.get<std::string>());
        } else if (kind == "status") {
            line.status(payload.get<std::string>());
        } else if (kind == "progress") {
            line.progress(payload["i"].get<int>(), payload["total"].get<int>(),
                          payload["eta"].get<std::string>());
        } else if (kind == "done") {
            line.finish();
            std::lock_guard lock(m);
            finished = true;
            // A non-null "result" in the done payload is what later decides exit status 0 or 1.
            produced = !payload["result"].is_null();
            cv.notify_all();
        }
    });
    Flows flows(runner, settings, core);

    std::atomic<bool> stopping{false};
    std::thread interrupts([&] {
        int sig = 0;
        int presses = 0;
        // `stopping` is checked after each wake-up, so the SIGINT sent at the end ends the loop
        // instead of counting as a press.
        while (sigwait(&set, &sig) == 0 && !stopping) {
            if (++presses == 1) {
                line.print(
                    "\nStopping… (finished tracks are kept; press Ctrl-C again to quit at once)");
                runner.cancel();
            } else {
                // The second press ends the process at once, skipping destructors; 130 is the
                // usual 128 + SIGINT status.
                std::_Exit(130);
            }
        }
    });

    // Starts the job through the runner; this thread then waits until the callback has seen
    // "done".
    runner.spawn([&](JobRunner&) { body(flows); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return finished; });
    }
    // Must be set before the self-sent SIGINT below; otherwise the interrupt thread would treat
    // that signal as a user press.
    stopping = true;
    ::kill(::getpid(), SIGINT);  // wakes the interrupt thread, which then ends
    interrupts.join();
    return produced ? 0 : 1;
}

}  // namespace korvel::cli
