#pragma once
// Runs at most one long job at a time on a worker thread and carries everything it reports
// to the page through one queue drained by one dispatcher thread. Each job gets a log file.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "djcore/common/callbacks.hpp"
#include "korvel/jobs/eta.hpp"

namespace korvel {

// Raised inside a job at its next report after a stop. Deliberately not a std::exception:
// per-track handlers catch std::exception and go on, and must never swallow a stop.
struct JobCancelled {};

class JobRunner {
  public:
    using Json = nlohmann::json;
    using Emit = std::function<void(const std::string& kind, const Json& payload)>;
    using JobFn = std::function<void(JobRunner&)>;
    using Clock = std::function<double()>;  // seconds since the epoch

    explicit JobRunner(Emit emit, Clock clock = {});
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // --- for the bridge -------------------------------------------------------------------
    // Starts `job` on a worker thread; false (and nothing else) while another job runs.
    bool spawn(JobFn job, const std::string& label = "Working…");
    // Requests a stop: kills registered children; the job unwinds at its next report.
    // False when no job runs or a stop is already pending.
    bool cancel();
    bool busy() const { return busy_.load(); }
    // Deletes all but the newest `keep` "run-*.log" files of the log folder.
    static void cleanup_old_logs(int keep = 60);
    static void cleanup_old_logs(const std::filesystem::path& dir, int keep);

    // --- for jobs and engine callbacks ----------------------------------------------------
    void log(const std::string& message);
    void status(const std::string& text);
    void progress(int i, int total);
    // A progress callback that also sets the status "<label> (i/t)…".
    djcore::ProgressFn step_progress(const std::string& label);
    djcore::LogFn log_fn();
    djcore::ProgressFn progress_fn();
    void begin(int n);
    void phase(const std::string& name);
    // An event of the job's own kind ("setid_hit"), in order with its log lines.
    void event(const std::string& kind, const Json& payload);
    void pulse(bool on);
    // The job's last act on every normal path; `result` is a path, "tools" or null.
    void done(const Json& result = nullptr);

    // Blocks until no job runs (the command line waits for its job this way).
    void wait_idle();
    // The running (or last) job's log file, if one could be opened.
    std::optional<std::filesystem::path> log_path() const;

  private:
    struct Entry {
        std::string kind;
        Json payload;
    };

    void push(std::string kind, Json payload);
    void check_stop() const;
    void dispatch_loop();
    void handle(const Entry& entry);
    void safe_emit(const std::string& kind, const Json& payload);
    void open_log_file();
    void write_log_file(const std::string& text);
    void run_worker(const JobFn& job);

    Emit emit_;
    Clock clock_;

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<Entry> queue_;
    bool quit_ = false;
    std::thread dispatcher_;

    std::mutex spawn_mutex_;  // held for a whole spawn; guards worker_
    std::mutex lock_;         // guards busy_ transitions
    std::condition_variable idle_cv_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_queued_{false};
    std::thread worker_;
    std::atomic<std::thread::id> worker_id_{};

    // Dispatcher-only state.
    std::FILE* logfile_ = nullptr;
    double t0_ = 0;
    int phase_i_ = 0;
    int phase_n_ = 0;
    EtaEstimator eta_;
    mutable std::mutex path_mutex_;
    std::optional<std::filesystem::path> log_path_;
};

}  // namespace korvel
