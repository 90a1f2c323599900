/*
 * Tests how scan_set drives the recognition worker and reads its output. worker() writes a shell
 * script where the environment's python would be. The script records each argument on its own line
 * in args.txt, prints the prepared output and exits with the given code. This lets the argument
 * vector, record parsing and exit handling each be checked. Records become hits sorted by time,
 * and an 'N fragmenten' line sets the progress total. Plain lines are logged indented, and
 * malformed records are neither hits nor log lines.
 */
#include <gtest/gtest.h>

#include "djcore/common/error.hpp"
#include "djcore/setid/set_scan.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "support/temp_home.hpp"

using namespace djcore::setid;
namespace fs = std::filesystem;

namespace {

// The set-identification environment's interpreter replaced by a script speaking the worker's
// protocol: it records its arguments and prints `output`, then exits with `code`.
class SetScan : public korvel_test::TempHomeTest {
  protected:
    void worker(const std::string& output, int code = 0) {
        korvel_test::write_text(home() / "out.txt", output);
        korvel_test::write_script(SETID_VENV() / "bin/python",
                                  "printf '%s\\n' \"$@\" > \"" + (home() / "args.txt").string() +
                                      "\"\ncat \"" + (home() / "out.txt").string() + "\"\nexit " +
                                      std::to_string(code) + "\n");
    }
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        std::istringstream in(korvel_test::read_text(home() / "args.txt"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::vector<std::string> log;
    djcore::LogFn keep = [this](const std::string& m) { log.push_back(m); };
};

// Records run from fragment n−1 down to from, latest first. Fragment i sits at i × 30 s, is
// recognized only when i is odd, and has key k<i>.
std::string records(int n, int from = 0) {
    std::string out;
    // Out of order, as a worker with several fragments in flight reports them.
    for (int i = n - 1; i >= from; --i)
        out += "{\"t\": " + std::to_string(i * 30) + ", \"ok\": " + (i % 2 ? "true" : "false") +
               ", \"key\": \"k" + std::to_string(i) + "\"}\n";
    return out;
}

}  // namespace

TEST_F(SetScan, ArgumentVectorOfTheWorker) {
    worker("0 fragmenten\n");
    // end 250 lies past the 100 s duration and goes out as 100.000. Step 30 and window 12 are
    // defaults. Every number is written with three decimals, and the audio path is made absolute.
    scan_set("mix.opus", 100.0, keep,
             {.start = 10, .end = 250, .concurrency = 3, .variants = "hp150,r0.94"});
    const std::vector<std::string> expected = {SETID_WORKER().string(),
                                               fs::absolute("mix.opus").string(),
                                               "--ffmpeg",
                                               djcore::tools::FFMPEG(),
                                               "--duration",
                                               "100.000",
                                               "--step",
                                               "30.000",
                                               "--window",
                                               "12.000",
                                               "--start",
                                               "10.000",
                                               "--end",
                                               "100.000",
                                               "--concurrency",
                                               "3",
                                               "--variants",
                                               "hp150,r0.94"};
    EXPECT_EQ(args(), expected);
}

TEST_F(SetScan, ProgressSortingAndUnreadableLines) {
    // Three malformed records come before the 120 good ones: unreadable JSON, a record with no t,
    // and one whose t is text.
    worker(
        "Start\n120 fragmenten\n{broken\n{\"ok\": true, \"key\": \"no time\"}\n"
        "{\"t\": \"5\", \"ok\": true}\n" +
        records(120));
    std::vector<std::pair<int, int>> progress;
    std::vector<double> seen;
    // The progress callback counts records as they arrive, 1 to 120 of 120. The hit callback sees
    // them in arrival order, so its first hit is at 119 × 30 s, while the returned hits are
    // sorted.
    const auto hits = scan_set(
        "/m.mp3", 3600, keep, {}, [&](int i, int n) { progress.emplace_back(i, n); },
        [&](const HitRecord& h) { seen.push_back(h.t); });
    ASSERT_EQ(hits.size(), 120u);
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].t, i * 30.0);
    EXPECT_TRUE(hits[1].ok);
    EXPECT_EQ(hits[1].key, "k1");
    ASSERT_EQ(progress.size(), 120u);
    EXPECT_EQ(progress.front(), std::make_pair(1, 120));
    EXPECT_EQ(progress.back(), std::make_pair(120, 120));
    EXPECT_EQ(seen.front(), 119 * 30.0);
    // Only the plain lines are logged, each indented by two spaces.
    EXPECT_EQ(log, (std::vector<std::string>{"  Start", "  120 fragmenten"}));
}

TEST_F(SetScan, WorkerExitingEarly) {
    // Exit code 3 with no records is an error.
    worker("120 fragmenten\n", 3);
    try {
        scan_set("/m.mp3", 3600, keep);
        FAIL();
    } catch (const djcore::Error& e) {
        EXPECT_STREQ(e.what(), "Herkenner stopte met code 3.");
    }
    // When records come before a nonzero exit, the hits found so far are returned. The log then
    // says how many of the announced fragments were scanned.
    worker("120 fragmenten\n" + records(2), 3);
    const auto hits = scan_set("/m.mp3", 3600, keep);
    EXPECT_EQ(hits.size(), 2u);
    EXPECT_EQ(log.back(),
              "Herkenner stopte met code 3 na 2 van 120 fragmenten — de rest is niet gescand.");
}
