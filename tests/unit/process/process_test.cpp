/*
 * Tests the process helpers against real child programs. _stream merges standard output and error
 * into one line stream, splitting on LF, CR and CR LF, dropping empty lines and trailing blanks
 * and indenting each line by two spaces unless on_line takes over; it returns the exit code.
 * Running children are kept in a registry: cancel_active_procs kills them with what they started
 * and kills any new cancellable child at once until allow_active_procs is called, so a test that
 * cancels must call it afterwards. _run captures the two outputs apart and takes an environment, a
 * folder and a timeout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "djcore/process/process.hpp"
#include "support/temp_home.hpp"

using namespace djcore::process;
using korvel_test::TempDir;
using korvel_test::write_script;

namespace {

// Collects the lines passed to the logging callback; code, when given, receives the exit code.
std::vector<std::string> stream_lines(const std::vector<std::string>& argv, StreamOptions opts = {},
                                      int* code = nullptr) {
    std::vector<std::string> lines;
    const int rc = _stream(
        argv, [&](const std::string& l) { lines.push_back(l); }, opts);
    if (code) *code = rc;
    return lines;
}

}  // namespace

TEST(Stream, KeepsLeadingBlanksDropsTrailingAndEmptyLinesAndIndents) {
    // "  y  " loses its trailing blanks and gains the two-space indent, becoming "    y"; the
    // empty line between is dropped.
    EXPECT_EQ(stream_lines({"printf", "x\n\n  y  \n"}), (std::vector<std::string>{"  x", "    y"}));
}

TEST(Stream, SplitsOnLfCrAndCrLfSoEachRedrawIsALine) {
    // A progress bar redrawn with CR, a CR LF line end, and a last line without any end.
    EXPECT_EQ(stream_lines({"printf", "10%%\r50%%\r100%%\r\ndone\nlast"}),
              (std::vector<std::string>{"  10%", "  50%", "  100%", "  done", "  last"}));
}

TEST(Stream, MergesStandardErrorAndReturnsExitCode) {
    TempDir dir;
    write_script(dir.path() / "tool", "echo out; echo err >&2; exit 3");
    int code = 0;
    const auto lines = stream_lines({(dir.path() / "tool").string()}, {}, &code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"  out", "  err"}));
}

TEST(Stream, OnLineReplacesLoggingAndSkipIsThenNotConsulted) {
    std::vector<std::string> seen;
    bool skip_called = false;
    StreamOptions opts;
    opts.on_line = [&](const std::string& l) { seen.push_back(l); };
    opts.skip = [&](const std::string&) { return skip_called = true; };
    EXPECT_TRUE(stream_lines({"printf", "a\nb\n"}, opts).empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(skip_called);

    StreamOptions skipping;
    skipping.skip = [](const std::string& l) { return l == "noise"; };
    EXPECT_EQ(stream_lines({"printf", "noise\nsignal\n"}, skipping),
              (std::vector<std::string>{"  signal"}));
}

TEST(Stream, OutputArrivesWhileTheChildStillRuns) {
    TempDir dir;
    write_script(dir.path() / "slow", "echo first; sleep 5; echo second");
    std::promise<void> first_seen;
    auto fut = first_seen.get_future();
    auto t0 = std::chrono::steady_clock::now();
    std::thread runner([&] {
        _stream({(dir.path() / "slow").string()}, [&](const std::string& l) {
            if (l == "  first") first_seen.set_value();
        });
    });
    // The 3 s limit sits below the script's 5 s sleep, so the first line must arrive while the
    // child still runs.
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // Stops the sleeping script so the thread can be joined; allow_active_procs then lets later
    // cancellable children run.
    cancel_active_procs();
    runner.join();
    allow_active_procs();
}

TEST(Stream, InvalidUtf8IsReplacedNotDropped) {
    EXPECT_EQ(stream_lines({"printf", "caf\\351\n"}),
              (std::vector<std::string>{"  caf\xEF\xBF\xBD"}));
}

TEST(Stream, CancelKillsTheChildAndWhatItStartedAndLeavesTheRegistryEmpty) {
    TempDir dir;
    // The script's own child (sleep) holds the pipe too: only a group kill ends the stream.
    write_script(dir.path() / "long", "echo started; sleep 30; echo never");
    std::promise<void> started;
    int code = 0;
    std::vector<std::string> lines;
    std::thread runner([&] {
        code = _stream({(dir.path() / "long").string()}, [&](const std::string& l) {
            lines.push_back(l);
            if (l == "  started") started.set_value();
        });
    });
    started.get_future().wait();
    EXPECT_EQ(active_proc_count(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    cancel_active_procs();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // -9 is the code expected from the killed stream; the line after the sleep never arrives.
    EXPECT_EQ(code, -9);
    EXPECT_EQ(lines, (std::vector<std::string>{"  started"}));
    EXPECT_EQ(active_proc_count(), 0u);
    cancel_active_procs();  // nothing registered: nothing happens

    // Until the next job begins, a child started after the Stop is killed at once.
    EXPECT_EQ(_run({"sleep", "5"}, {.cancellable = true}).returncode, -9);
    EXPECT_EQ(_run({"true"}).returncode, 0);  // children outside the registry are not touched
    allow_active_procs();
    // After allow_active_procs, cancellable children run normally again.
    EXPECT_EQ(_run({"true"}, {.cancellable = true}).returncode, 0);
}

TEST(Stream, AnErrorFromTheLogCallbackKillsTheChildAndPropagates) {
    TempDir dir;
    write_script(dir.path() / "chatty", "echo one; sleep 30");
    struct Stop {};
    const auto t0 = std::chrono::steady_clock::now();
    // The exception must leave _stream with the child killed and unregistered, well within the 30
    // s sleep.
    EXPECT_THROW(
        _stream({(dir.path() / "chatty").string()}, [](const std::string&) { throw Stop{}; }),
        Stop);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(active_proc_count(), 0u);
}

TEST(Run, CapturesOutputAndErrorSeparatelyWithEnvironmentAndFolder) {
    TempDir dir;
    write_script(dir.path() / "t", "echo \"$GREETING\"; pwd; echo oops >&2; exit 2");
    RunOptions opts;
    opts.env = djcore::Environment{{"GREETING", "hello"}, {"PATH", "/usr/bin:/bin"}};
    opts.cwd = dir.path();
    const auto r = _run({(dir.path() / "t").string()}, opts);
    EXPECT_EQ(r.returncode, 2);
    // The folder is expected in canonical form, as pwd reports it.
    EXPECT_EQ(r.out, "hello\n" + std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(Run, MissingProgramAndTimeOutReachTheCaller) {
    // A missing program and a file without execute permission fail at spawn with SpawnError rather
    // than giving an exit code.
    EXPECT_THROW(_run({"korvel-no-such-program"}), SpawnError);
    EXPECT_THROW(_stream({"korvel-no-such-program"}, [](const std::string&) {}), SpawnError);
    TempDir dir;
    write_script(dir.path() / "nonexec-target", "exit 0");
    std::filesystem::permissions(dir.path() / "nonexec-target", std::filesystem::perms(0644));
    EXPECT_THROW(_run({(dir.path() / "nonexec-target").string()}), SpawnError);

    RunOptions opts;
    opts.timeout = 0.5;
    const auto t0 = std::chrono::steady_clock::now();
    // TimeoutExpired comes after about 0.5 s instead of after the 30 s sleep.
    EXPECT_THROW(_run({"sleep", "30"}, opts), TimeoutExpired);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // 300000 bytes on each stream are more than a pipe holds, so both must be read while the child
    // runs or it blocks writing the unread one.
    const auto r = _run({"sh", "-c",
                         "head -c 300000 /dev/zero | tr '\\0' a; "
                         "head -c 300000 /dev/zero | tr '\\0' b >&2"});
    EXPECT_EQ(r.out.size(), 300000u);
    EXPECT_EQ(r.err.size(), 300000u);
}
