#include "korvel/jobs/job_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <vector>

#include "djcore/common/clock.hpp"
#include "djcore/process/active_procs.hpp"
#include "korvel/constants.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

const char* const STOPPED_LINE = "\n⏹  Stopped — everything that was finished stays.";

}  // namespace

JobRunner::JobRunner(Emit emit, Clock clock)
    : emit_(std::move(emit)), clock_(clock ? std::move(clock) : Clock(djcore::epoch_now)) {
    dispatcher_ = std::thread([this] { dispatch_loop(); });
}

JobRunner::~JobRunner() {
    cancel();
    {
        std::lock_guard spawning(spawn_mutex_);
        if (worker_.joinable()) worker_.join();
    }
    {
        std::lock_guard lock(queue_mutex_);
        quit_ = true;
    }
    queue_cv_.notify_all();
    dispatcher_.join();
    if (logfile_ != nullptr) std::fclose(logfile_);
}

// ---------------------------------------------------------------------------------------------
// Bridge side

bool JobRunner::spawn(JobFn job, const std::string& label) {
    // One spawn at a time owns worker_: a job can end (and free the runner) while its own spawn
    // is still assigning the thread, and the next spawn must not join a half-assigned handle.
    std::lock_guard spawning(spawn_mutex_);
    {
        std::lock_guard lock(lock_);
        if (busy_) return false;
    }
    // The previous job's thread may still be returning after its "done"; it must be gone before
    // the flags below are reset, or its closing check would send a second "done" that the new
    // job would be taken to have ended with.
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard lock(lock_);
        // Cleared before the job becomes visible as busy, so a stop requested right after
        // (while "Stopping…" is already shown) is never wiped out.
        cancel_ = false;
        djcore::process::allow_active_procs();
        done_queued_ = false;
        busy_ = true;
    }
    const double t0 = clock_();
    // "start" goes out before anything is queued: the page clears its log on "start", so the
    // log-file line that the dispatcher sends must never overtake it.
    safe_emit("start", Json{{"t0", t0}, {"label", label}});
    push("__reset", nullptr);
    push("__open", t0);
    worker_ = std::thread([this, job = std::move(job)] { run_worker(job); });
    return true;
}

bool JobRunner::cancel() {
    if (!busy_ || cancel_.exchange(true)) return false;
    djcore::process::cancel_active_procs();
    safe_emit("status", "Stopping…");
    return true;
}

void JobRunner::run_worker(const JobFn& job) {
    worker_id_ = std::this_thread::get_id();
    auto finish = [this] {
        if (!done_queued_.exchange(true)) push("done", nullptr);
    };
    try {
        job(*this);
    } catch (const JobCancelled&) {
        push("log", STOPPED_LINE);
    } catch (const std::exception& e) {
        push("log", std::string("\nError: ") + e.what());
    } catch (...) {
        push("log", "\nError: unknown error");
    }
    // The job's children are gone: its Stop must not go on killing programs started outside
    // it (a preview, the next command of a script).
    djcore::process::allow_active_procs();
    // A job that forgot its "done" would leave the runner busy for good.
    finish();
    worker_id_ = std::thread::id();
}

void JobRunner::wait_idle() {
    std::unique_lock lock(lock_);
    idle_cv_.wait(lock, [this] { return !busy_; });
}

std::optional<fs::path> JobRunner::log_path() const {
    std::lock_guard lock(path_mutex_);
    return log_path_;
}

void JobRunner::cleanup_old_logs(int keep) {
    cleanup_old_logs(LOG_DIR(), keep);
}

void JobRunner::cleanup_old_logs(const fs::path& dir, int keep) {
    try {
        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("run-", 0) == 0 && name.size() > 8 &&
                name.compare(name.size() - 4, 4, ".log") == 0) {
                logs.push_back(e.path());
            }
        }
        std::sort(logs.begin(), logs.end());
        const std::size_t keep_n = static_cast<std::size_t>(std::max(0, keep));
        if (logs.size() <= keep_n) return;
        for (std::size_t k = 0; k < logs.size() - keep_n; ++k) fs::remove(logs[k]);
    } catch (const std::exception&) {
        // The first file error ends the clean-up; it never matters to the user.
    }
}

// ---------------------------------------------------------------------------------------------
// Job side

void JobRunner::check_stop() const {
    // Only the job's own worker unwinds; other threads that log through the runner (sessions,
    // bridge calls) keep going while a stop is pending.
    if (cancel_ && std::this_thread::get_id() == worker_id_.load()) throw JobCancelled{};
}

void JobRunner::log(const std::string& message) {
    check_stop();
    push("log", message);
}

void JobRunner::status(const std::string& text) {
    check_stop();
    push("status", text);
}

void JobRunner::progress(int i, int total) {
    check_stop();
    push("prog", Json::array({i, total}));
}

djcore::ProgressFn JobRunner::step_progress(const std::string& label) {
    return [this, label](int i, int t) {
        progress(i, t);
        status(fmt::format("{} ({}/{})…", label, i, t));
    };
}

djcore::LogFn JobRunner::log_fn() {
    return [this](const std::string& m) { log(m); };
}

djcore::ProgressFn JobRunner::progress_fn() {
    return [this](int i, int t) { progress(i, t); };
}

void JobRunner::begin(int n) {
    push("begin", n);
}
void JobRunner::phase(const std::string& name) {
    push("phase", name);
}
void JobRunner::event(const std::string& kind, const Json& payload) {
    check_stop();
    push(kind, payload);
}
void JobRunner::pulse(bool on) {
    push("pulse", on);
}

void JobRunner::done(const Json& result) {
    if (done_queued_.exchange(true)) return;
    push("done", result);
}

// ---------------------------------------------------------------------------------------------
// Dispatcher

void JobRunner::push(std::string kind, Json payload) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back({std::move(kind), std::move(payload)});
    }
    queue_cv_.notify_one();
}

void JobRunner::dispatch_loop() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(queue_mutex_);
            queue_cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return;
            entry = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            handle(entry);
        } catch (...) {
            // One bad entry must not stop the events of the rest of the job.
        }
    }
}

void JobRunner::safe_emit(const std::string& kind, const Json& payload) {
    try {
        if (emit_) emit_(kind, payload);
    } catch (...) {
        // The page may be gone; the job goes on regardless.
    }
}

void JobRunner::write_log_file(const std::string& text) {
    if (logfile_ == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), logfile_);
    std::fputc('\n', logfile_);
    std::fflush(logfile_);
}

void JobRunner::open_log_file() {
    if (logfile_ != nullptr) std::fclose(logfile_);
    logfile_ = nullptr;
    {
        std::lock_guard lock(path_mutex_);
        log_path_.reset();
    }
    try {
        fs::create_directories(LOG_DIR());
        const fs::path path =
            LOG_DIR() / ("run-" + djcore::local_time_text("%Y%m%d-%H%M%S", t0_) + ".log");
        logfile_ = std::fopen(path.c_str(), "a");
        if (logfile_ == nullptr) return;
        write_log_file(fmt::format("{} v{} — {}", APP_NAME, VERSION,
                                   djcore::local_time_text("%Y-%m-%d %H:%M:%S", t0_)));
        {
            std::lock_guard lock(path_mutex_);
            log_path_ = path;
        }
        handle({"log", "(log file: " + path.string() + ")"});
    } catch (const std::exception&) {
        // Without a log file the job still runs.
    }
}

void JobRunner::handle(const Entry& e) {
    if (e.kind == "log") {
        const std::string text = e.payload.get<std::string>();
        write_log_file(text);
        safe_emit("log", text);
    } else if (e.kind == "status") {
        safe_emit("status", e.payload);
    } else if (e.kind == "prog") {
        const int i = e.payload[0].get<int>();
        const int total = e.payload[1].get<int>();
        const auto update = eta_.update(i, total, clock_());
        safe_emit("progress", Json{{"i", i}, {"total", total}, {"eta", update.text}});
        if (update.warning) push("log", *update.warning);
    } else if (e.kind == "begin") {
        phase_i_ = 0;
        phase_n_ = e.payload.get<int>();
    } else if (e.kind == "phase") {
        ++phase_i_;
        const std::string prefix =
            phase_n_ != 0 ? fmt::format("Step {}/{} · ", phase_i_, phase_n_) : std::string();
        eta_.reset();
        const std::string heading = prefix + e.payload.get<std::string>();
        write_log_file("== " + heading);
        safe_emit("phase", heading);
    } else if (e.kind == "pulse") {
        safe_emit("pulse", e.payload);
    } else if (e.kind == "done") {
        const bool cancelled = cancel_.exchange(false);
        if (logfile_ != nullptr) std::fclose(logfile_);
        logfile_ = nullptr;
        {
            std::lock_guard lock(lock_);
            busy_ = false;
        }
        idle_cv_.notify_all();
        safe_emit("done", Json{{"result", e.payload}, {"cancelled", cancelled}});
    } else if (e.kind == "__reset") {
        phase_i_ = 0;
        phase_n_ = 0;
    } else if (e.kind == "__open") {
        t0_ = e.payload.get<double>();
        open_log_file();
    } else {
        safe_emit(e.kind, e.payload);
    }
}

}  // namespace korvel
