// The grid analyzer's runner against a stand-in program: progress lines, noise, exit status,
// the skips, the arguments it passes and Stop.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "djcore/beatgrid/beatgrid.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/process/active_procs.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::beatgrid;

class BeatgridRunner : public korvel_test::mixxx::MixxxTest {
  protected:
    // A stand-in that records its arguments and folder, prints `body`'s lines and exits.
    fs::path stand_in(const std::string& body) {
        // The folder name holds a space, so a runner that split the program path on spaces would
        // not find it.
        const fs::path p = home() / "grid bin" / "korvel_grid";
        fs::create_directories(p.parent_path());
        // The script writes each argument on its own line to `home/args` and its working directory
        // to `home/cwd`, then runs `body`. Tests read these files to see how the runner launched
        // it.
        std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (home() / "args").string()
                         << "\"\npwd > \"" << (home() / "cwd").string() << "\"\n"
                         << body << "\n";
        // `owner_all` includes execute, so the runner can start the script directly.
        fs::permissions(p, fs::perms::owner_all);
        // `emplace` replaces any earlier `ScopedEnv`, so a second call rebinds `PROGRAM_ENV` to
        // the new path.
        env_.emplace(PROGRAM_ENV, p.string());
        return p;
    }
    std::vector<std::pair<int, int>> progress;
    djcore::ProgressFn progress_fn = [this](int i, int n) { progress.emplace_back(i, n); };
    std::optional<korvel_test::ScopedEnv> env_;
};

// The body prints two "[n] name" lines among noise and exits with `$CODE`, which defaults to 0.
TEST_F(BeatgridRunner, ProgressLinesNoiseAndStatus) {
    stand_in(
        "echo '[3] 124 - 8A - Title.stem.mp4'\n"
        "echo 'UserWarning: something'\necho 'x = np.float64(1)'\necho 'Processing'\n"
        "echo '  [4]   Other.mp3  '\nexit ${CODE:-0}");
    // With a total of 12 the lines read "[3/12]". With a total of 0, each progress call uses its
    // own index as the total, e.g. (3,3), and the line shows only "[3]". The extension and padding
    // are stripped ("Title.stem.mp4" becomes "Title"), noise is dropped, and "Processing" is kept,
    // indented by four spaces.
    const struct {
        int total;
        int code;
        std::vector<std::string> lines;
        std::vector<std::pair<int, int>> progress;
    } cases[] = {
        {12,
         0,
         {"  → [3/12] 124 - 8A - Title — analyzing beatgrid…", "    Processing",
          "  → [4/12] Other — analyzing beatgrid…",
          "Beatgrid analysis done — 2 track(s) processed."},
         {{3, 12}, {4, 12}}},
        {0,
         3,
         {"  → [3] 124 - 8A - Title — analyzing beatgrid…", "    Processing",
          "  → [4] Other — analyzing beatgrid…", "Beatgrid analysis returned an error code (3)."},
         {{3, 3}, {4, 4}}},
    };
    for (const auto& c : cases) {
        lines.clear();
        progress.clear();
        korvel_test::ScopedEnv code("CODE", std::to_string(c.code));
        EXPECT_EQ(_run_beatgrid({"mixxx"}, log, GRID_WHAT, GRID_ACTION, c.total, progress_fn),
                  c.code == 0);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(progress, c.progress);
    }
}

// The filter is case-sensitive: "WARNING:" is noise but "Warning:" is not. "np.int32" and
// "np.bool_" are noise while "np.array" is not.
TEST(BeatgridNoise, FilterTable) {
    const std::pair<const char*, bool> cases[] = {
        {"UserWarning: x", true},    {"a DeprecationWarning", true},
        {"np.int32 used", true},     {"np.bool_", true},
        {"np.array", false},         {"import imp", true},
        {"self._sample_rate", true}, {"WARNING: low", true},
        {"Warning: low", false},     {"124.00 BPM, '1' at 0.3 s", false},
    };
    for (const auto& [line, noise] : cases) EXPECT_EQ(is_noise(line), noise) << line;
}

TEST_F(BeatgridRunner, OneFileGetsItsStoredLocationAndRunsBesideTheProgram) {
    const fs::path prog = stand_in("echo '[1] a.mp3'");
    const fs::path file = home() / "set" / ".." / "set" / "a.mp3";
    // The range {80, 160} becomes `--bpm-range 80 160`, `LoopMode::Best` becomes "best", and
    // `true` adds `--use-mixxx-grid`.
    EXPECT_TRUE(write_cues_one(file, {80, 160}, log, djcore::beats::LoopMode::Best, true));
    EXPECT_EQ(djcore::read_file(home() / "args"),
              "cues\n--query\n" + (home() / "set" / "a.mp3").string() +
                  "\n--bpm-range\n80\n160\n--loop-mode\nbest\n--write\n--use-mixxx-grid\n");
    EXPECT_EQ(djcore::read_file(home() / "cwd"), prog.parent_path().string() + "\n");
    EXPECT_TRUE(logged("  → [1/1] a — finding hotcues + loops…"));
    // An empty range falls back to 70–140, and a beatgrid run passes no loop mode.
    EXPECT_TRUE(write_beatgrid_one(file, {}, log));
    EXPECT_EQ(djcore::read_file(home() / "args"), "mixxx\n--query\n" +
                                                      (home() / "set" / "a.mp3").string() +
                                                      "\n--bpm-range\n70\n140\n--write\n");
}

TEST_F(BeatgridRunner, SkipsWhenMixxxRunsOrTheProgramIsMissing) {
    stand_in("echo '[1] a.mp3'");
    start_mixxx();
    EXPECT_FALSE(write_cues_one(home() / "a.mp3", {}, log));
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Cues skipped: Mixxx is running. Close Mixxx and run this again "
                         "(otherwise the Mixxx database cannot be written)."});
    EXPECT_FALSE(fs::exists(home() / "args"));

    lines.clear();
    // Pointing at a missing program makes the tool unavailable, and each call logs why instead of
    // running.
    env_.emplace(PROGRAM_ENV, (home() / "nowhere" / "korvel_grid").string());
    EXPECT_FALSE(beatgrid_available());
    EXPECT_FALSE(ensure_beatgrid_env(log));
    EXPECT_FALSE(write_beatgrid_one(home() / "a.mp3", {}, log));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Beatgrid tool is missing in this build.",
                         "Beatgrid analysis skipped: beatgrid tool not available (enable the "
                         "beatgrid option first; it then installs itself)."}));
}

TEST_F(BeatgridRunner, PlaylistRunAnnouncesItsSizeAndStopLeavesNoProcess) {
    stand_in("echo \"$$\" > \"" + (home() / "pid").string() + "\"\necho '[1] a.mp3'\nsleep 30");
    bool result = true;
    std::thread run([&] { result = write_beatgrids("Missing", {}, log, progress_fn); });
    for (int i = 0; i < 200 && !fs::exists(home() / "pid"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    djcore::process::cancel_active_procs();
    run.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(lines.front(), "\nAnalyzing beatgrids and writing them to Mixxx…");
    const int pid = std::stoi(djcore::read_file(home() / "pid"));
    // `kill` with signal 0 only checks that the process exists; a nonzero result means it is gone.
    EXPECT_NE(::kill(pid, 0), 0) << "the stand-in still runs";
}

}  // namespace
