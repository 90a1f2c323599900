/*
 * Exercises JobRunner, which runs one job at a time on a worker thread and reports through a sink
 * as named events: start, log, status, progress, phase, pulse and done. EventRecorder collects
 * these events, and wait_for(kind, n) waits until the n-th event of that kind has arrived. The
 * tests pin down the rules a caller relies on. spawn refuses while busy, and each accepted spawn
 * yields one start and one done. cancel succeeds once per job and makes the job unwind at its next
 * report. Each run writes a log file, and cleanup keeps the newest sixty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "djcore/process/process.hpp"
#include "korvel/constants.hpp"
#include "korvel/jobs/job_runner.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_home.hpp"

using korvel::JobRunner;
using korvel_test::EventRecorder;
namespace fs = std::filesystem;

class Jobs : public korvel_test::TempHomeTest {
  protected:
    EventRecorder events;
};

TEST_F(Jobs, ANormalJobReportsThroughTheQueueAndEndsWithOneDone) {
    JobRunner runner(events.sink());
    ASSERT_TRUE(runner.spawn([](JobRunner& job) {
        job.log("hello");
        job.status("Working on it…");
        job.step_progress("Downloading")(3, 12);
        job.done("/sets/Friday");
    }));
    ASSERT_TRUE(events.wait_for("done"));
    const auto all = events.events();
    EXPECT_EQ(all.front().first, "start");
    // The start event carries a fixed label, whatever status the job sets later.
    EXPECT_EQ(all.front().second["label"], "Working…");
    const auto logs = events.of("log");
    ASSERT_EQ(logs.size(), 2u);
    // The first log line announces the run's log file, before any line from the job.
    EXPECT_EQ(logs[0].get<std::string>().rfind("(log file: ", 0), 0u);
    EXPECT_EQ(logs[1], "hello");
    // step_progress returns a callable. The first point of a progress series has no time left, so
    // eta is empty.
    EXPECT_EQ(events.of("progress").at(0), (nlohmann::json{{"i", 3}, {"total", 12}, {"eta", ""}}));
    // The status combines the step label with the counts.
    EXPECT_EQ(events.of("status").back(), "Downloading (3/12)…");
    EXPECT_EQ(events.of("done").at(0),
              (nlohmann::json{{"result", "/sets/Friday"}, {"cancelled", false}}));
    EXPECT_FALSE(runner.busy());
}

TEST_F(Jobs, SecondSpawnWhileRunningIsRefusedSilently) {
    JobRunner runner(events.sink());
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(runner.spawn([released](JobRunner& job) {
        // The shared future holds the first job open, so the runner is provably busy during the
        // second spawn.
        released.wait();
        job.done(nullptr);
    }));
    const auto before = events.events().size();
    EXPECT_FALSE(runner.spawn([](JobRunner& job) { job.done(nullptr); }));
    // A refused spawn emits no events at all.
    EXPECT_EQ(events.events().size(), before);
    release.set_value();
    ASSERT_TRUE(events.wait_for("done"));
    // done can arrive before the worker thread ends, so wait_idle is needed before the runner
    // accepts the third spawn.
    runner.wait_idle();
    EXPECT_TRUE(runner.spawn([](JobRunner& job) { job.done(nullptr); }));
    EXPECT_TRUE(events.wait_for("done", 2));
}

TEST_F(Jobs, AJobStillReturningAfterItsDoneNeverEndsTheNextOne) {
    JobRunner runner(events.sink());
    ASSERT_TRUE(runner.spawn([](JobRunner& job) {
        job.done("first");
        // This job keeps running past its done, into the time the second job runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // tidying up after "done"
    }));
    ASSERT_TRUE(events.wait_for("done"));
    ASSERT_TRUE(runner.spawn([](JobRunner& job) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        job.done("second");
    }));
    ASSERT_TRUE(events.wait_for("done", 2));
    runner.wait_idle();
    // This gives a stray done from the first job's return time to show up before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto done = events.of("done");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1]["result"], "second");
}

TEST_F(Jobs, ErrorsBecomeOneDoneWithoutResult) {
    JobRunner runner(events.sink());
    runner.spawn([](JobRunner& job) {
        job.log("before");
        throw std::runtime_error("disk full");
    });
    ASSERT_TRUE(events.wait_for("done"));
    // The wait gives a second done time to appear, if the runner were to send one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.count("done"), 1u);
    EXPECT_EQ(events.of("log").back(), "\nError: disk full");
    EXPECT_EQ(events.of("done")[0], (nlohmann::json{{"result", nullptr}, {"cancelled", false}}));
}

TEST_F(Jobs, AJobThatForgetsDoneStillFreesTheRunner) {
    JobRunner runner(events.sink());
    // A job that returns without calling done still gets one from the runner, and the runner
    // becomes free.
    runner.spawn([](JobRunner& job) { job.log("no done here"); });
    ASSERT_TRUE(events.wait_for("done"));
    runner.wait_idle();
    EXPECT_TRUE(runner.spawn([](JobRunner& job) { job.done("x"); }));
    ASSERT_TRUE(events.wait_for("done", 2));
}

TEST_F(Jobs, CancelOnlyOncePerJobAndNeverWithoutOne) {
    JobRunner runner(events.sink());
    // With no job running, cancel does nothing and returns false.
    EXPECT_FALSE(runner.cancel());
    std::atomic<bool> stop{false};
    runner.spawn([&](JobRunner& job) {
        while (!stop) {
            job.status("looping…");  // unwinds here once a stop is pending
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        job.done(nullptr);
    });
    EXPECT_TRUE(runner.cancel());
    EXPECT_FALSE(runner.cancel());
    ASSERT_TRUE(events.wait_for("done"));
    // The flag is set only after done, so the loop can end only through the cancel.
    stop = true;
    int stopping = 0;
    for (const auto& s : events.of("status")) stopping += s == "Stopping…";
    EXPECT_EQ(stopping, 1);
    EXPECT_EQ(events.of("done")[0], (nlohmann::json{{"result", nullptr}, {"cancelled", true}}));
    EXPECT_EQ(events.of("log").back(), "\n⏹  Stopped — everything that was finished stays.");
}

TEST_F(Jobs, StopKillsALongChildAndKeepsWhatWasFinished) {
    korvel_test::TempDir dir;
    // write_script makes a child that prints once and then sleeps for 60 s.
    korvel_test::write_script(dir.path() / "separate", "echo working; sleep 60");
    JobRunner runner(events.sink());
    runner.spawn([&](JobRunner& job) {
        korvel_test::write_text(dir.path() / "track1.flac", "finished");
        job.log("[1/2] track1 done");
        // _stream runs the child and feeds its output to the job's log, so the stop has to kill
        // the child for the job to unwind here.
        djcore::process::_stream({(dir.path() / "separate").string()}, job.log_fn());
        job.log("[2/2] must not be reached");
        korvel_test::write_text(dir.path() / "track2.flac", "x");
        job.done(dir.path().string());
    });
    // Wait until the child is running, then stop.
    for (int i = 0; i < 200 && djcore::process::active_proc_count() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(runner.cancel());
    ASSERT_TRUE(events.wait_for("done", 1, std::chrono::seconds(10)));
    // Finishing well under the child's 60 s sleep shows that the child was killed rather than
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.count("done"), 1u);
    EXPECT_TRUE(events.of("done")[0]["cancelled"].get<bool>());
    EXPECT_TRUE(fs::exists(dir.path() / "track1.flac"));
    EXPECT_FALSE(fs::exists(dir.path() / "track2.flac"));
    for (const auto& l : events.of("log")) EXPECT_NE(l, "[2/2] must not be reached");
    // No child may outlive the cancelled job.
    EXPECT_EQ(djcore::process::active_proc_count(), 0u);
}

TEST_F(Jobs, OtherThreadsKeepLoggingWhileAStopIsPending) {
    JobRunner runner(events.sink());
    std::promise<void> go;
    auto gate = go.get_future().share();
    runner.spawn([gate](JobRunner& job) {
        gate.wait();
        job.log("unwinds here");
    });
    runner.cancel();
    // The stop applies only to the job's own thread. A log call from another thread while it is
    // pending must not throw.
    std::thread session([&] { EXPECT_NO_THROW(runner.log("beat-check session line")); });
    session.join();
    // The job is still gated at this point, so the pending stop takes effect only at its own log
    // call.
    go.set_value();
    ASSERT_TRUE(events.wait_for("done"));
}

TEST_F(Jobs, PhasesCarryTheirStepNumberOnceAnnounced) {
    JobRunner runner(events.sink());
    runner.spawn([](JobRunner& job) {
        // A phase named before begin gets no step prefix. After begin(3), phases are numbered from
        // 1 in the order they are named.
        job.phase("Warm-up");
        job.begin(3);
        job.phase("Download");
        job.phase("Analyse");
        job.pulse(true);
        job.done(nullptr);
    });
    ASSERT_TRUE(events.wait_for("done"));
    EXPECT_EQ(events.of("phase"), (std::vector<nlohmann::json>{"Warm-up", "Step 1/3 · Download",
                                                               "Step 2/3 · Analyse"}));
    EXPECT_EQ(events.of("pulse").at(0), true);
}

TEST_F(Jobs, LogFileHoldsHeaderLogLinesAndPhasesButNoStatus) {
    JobRunner runner(events.sink());
    runner.spawn([](JobRunner& job) {
        job.log("line one\nline two");
        job.status("not in the file…");
        job.phase("Mastering");
        job.done(nullptr);
    });
    ASSERT_TRUE(events.wait_for("done"));
    const auto path = runner.log_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), korvel::LOG_DIR());
    const std::string name = path->filename().string();
    // Only the name's length is compared, so any timestamp of that shape passes.
    EXPECT_EQ(name.size(), std::string("run-20250301-211405.log").size());
    EXPECT_EQ(name.rfind("run-", 0), 0u);
    const std::string text = korvel_test::read_text(*path);
    const std::string header = std::string("Korvel DJ v") + korvel::VERSION + " — ";
    EXPECT_EQ(text.rfind(header, 0), 0u) << text;
    // A multi-line log entry is written as separate lines and a phase as "== name". Status lines
    // never reach the file.
    EXPECT_NE(text.find("\n(log file: " + path->string() + ")\nline one\nline two\n== Mastering\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("not in the file"), std::string::npos);
}

TEST_F(Jobs, AJobRunsEvenWhenItsLogFileCannotBeMade) {
    // The log folder's place is taken by a file.
    korvel_test::write_text(korvel::LOG_DIR(), "in the way");
    JobRunner runner(events.sink());
    runner.spawn([](JobRunner& job) {
        job.log("still here");
        job.done("ok");
    });
    ASSERT_TRUE(events.wait_for("done"));
    EXPECT_EQ(events.of("log"), (std::vector<nlohmann::json>{"still here"}));
    EXPECT_FALSE(runner.log_path());
}

TEST_F(Jobs, AFailingSinkDoesNotStopLaterEvents) {
    std::atomic<int> seen{0};
    std::promise<void> done;
    JobRunner runner([&](const std::string& kind, const nlohmann::json&) {
        ++seen;
        if (kind == "done") done.set_value();
        // The sink throws on every log event. At least four events reaching it shows that the
        // throws did not stop the dispatch.
        if (kind == "log") throw std::runtime_error("window gone");
    });
    runner.spawn([](JobRunner& job) {
        job.log("a");
        job.log("b");
        job.done(nullptr);
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(seen.load(), 4);  // start, the log lines, done
}

TEST_F(Jobs, CleanupKeepsTheNewestSixtyLogs) {
    const fs::path dir = korvel::LOG_DIR();
    // The 61 names sort in the order they were written, so the first one written is the only one
    // over the limit of sixty.
    for (int i = 0; i < 61; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "run-20250101-%06d.log", i);
        korvel_test::write_text(dir / name, "x");
    }
    korvel_test::write_text(dir / "notes.txt", "kept");
    JobRunner::cleanup_old_logs();
    EXPECT_FALSE(fs::exists(dir / "run-20250101-000000.log"));
    EXPECT_TRUE(fs::exists(dir / "run-20250101-000001.log"));
    EXPECT_TRUE(fs::exists(dir / "run-20250101-000060.log"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    JobRunner::cleanup_old_logs();  // 60 left: nothing more goes
    EXPECT_TRUE(fs::exists(dir / "run-20250101-000001.log"));
    // A missing folder with an explicit keep count returns without error.
    JobRunner::cleanup_old_logs(home() / "no-such-folder", 60);  // silently nothing
}

TEST_F(Jobs, TimeLeftIsMeasuredWhenTheDispatcherHandlesEachReport) {
    std::atomic<double> now{1000};
    // The injected clock is read when the dispatcher handles each report, not when the job makes
    // it.
    JobRunner runner(events.sink(), [&] { return now.load(); });
    std::promise<void> second;
    auto gate = second.get_future().share();
    runner.spawn([gate](JobRunner& job) {
        job.progress(1, 10);
        gate.wait();
        job.progress(2, 10);
        job.done(nullptr);
    });
    ASSERT_TRUE(events.wait_for("progress"));
    // The second report is taken at 1004: 4 s per item with 8 items left gives 32 s.
    now = 1004;
    second.set_value();
    ASSERT_TRUE(events.wait_for("done"));
    const auto progress = events.of("progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0]["eta"], "");
    EXPECT_EQ(progress[1]["eta"], "~32 s left");
}

// A stop asked for the moment a job is visible as busy belongs to that job: it must end it,
// whichever thread wins the race.
TEST_F(Jobs, ACancelRightAfterSpawnIsNeverLost) {
    JobRunner runner(events.sink());
    // Fifty rounds widen the chance of the stopper racing the worker's start. The job never ends
    // by itself, so only the cancel can produce each round's done.
    for (int round = 1; round <= 50; ++round) {
        std::atomic<bool> go{false};
        std::thread stopper([&] {
            while (!go) std::this_thread::yield();
            while (!runner.busy()) std::this_thread::yield();
            EXPECT_TRUE(runner.cancel());
        });
        go = true;
        ASSERT_TRUE(runner.spawn([](JobRunner& job) {
            for (;;) {
                job.log("working");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }));
        stopper.join();
        // The done count must equal the round number, so each round adds exactly one.
        ASSERT_TRUE(events.wait_for("done", static_cast<std::size_t>(round)));
        runner.wait_idle();
        EXPECT_TRUE(events.of("done").back()["cancelled"].get<bool>()) << "round " << round;
    }
}

// Jobs that end at once, started from two threads: every accepted spawn ends with one "done",
// and no spawn joins or overwrites a worker that another spawn is still handing over.
TEST_F(Jobs, QuickJobsSpawnedFromTwoThreadsEachEndOnce) {
    JobRunner runner(events.sink());
    std::atomic<int> accepted{0};
    // Two threads each try 200 spawns of jobs that end at once. Spawns racing a hand-over may be
    // refused, but the ones accepted must each produce one start and one done.
    auto hammer = [&] {
        for (int i = 0; i < 200; ++i) {
            if (runner.spawn([](JobRunner& job) { job.done(nullptr); })) ++accepted;
        }
    };
    std::thread a(hammer), b(hammer);
    a.join();
    b.join();
    runner.wait_idle();
    ASSERT_TRUE(events.wait_for("done", static_cast<std::size_t>(accepted.load())));
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(events.count("start"), static_cast<std::size_t>(accepted.load()));
}
