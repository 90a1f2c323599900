// "korvel tempolock" end to end with the analyzer beside it: a folder keeps its files' format,
// the drifting track is warped and the steady one left alone; --scan prints what it stored.

#include <gtest/gtest.h>

#include "djcore/common/atomic_file.hpp"
#include "djcore/process/process.hpp"
#include "djcore/warp/drift_results.hpp"
#include "support/temp_home.hpp"
#include "unit/gridan/synth.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the built korvel program with "tempolock" followed by the given arguments, and returns its
// exit code and output.
djcore::process::RunResult korvel(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel",
                                     "tempolock"};
    argv.insert(argv.end(), args.begin(), args.end());
    return djcore::process::_run(argv);
}

class TempolockCommand : public korvel_test::TempHomeTest {
  protected:
    fs::path set() const { return home() / "Set"; }
    // KORVEL_GRID_PROGRAM is held at no value while each test runs, so the command is not pointed
    // at a particular analyzer program.
    korvel_test::ScopedEnv beside_{"KORVEL_GRID_PROGRAM", std::nullopt};
};

TEST_F(TempolockCommand, AFolderKeepsItsFormatAndOnlyTheDriftingTrackIsWarped) {
    fs::create_directories(set());
    korvel_test::write_wandering_track(set() / "drifting.wav", 0.015);
    korvel_test::write_wandering_track(set() / "steady.wav", 0);
    const std::string drifting = djcore::read_file(set() / "drifting.wav");
    const std::string steady = djcore::read_file(set() / "steady.wav");

    // The command exits 0 and reports one of two tracks warped.
    const auto r = korvel({set().string()});
    ASSERT_EQ(r.returncode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Tempo-locking done — 1 of 2 track(s) warped"), std::string::npos)
        << r.out;
    // The drifting track changes but stays a WAV with no FLAC beside it, unlike the library batch.
    // The steady track stays byte-identical.
    EXPECT_NE(djcore::read_file(set() / "drifting.wav"), drifting);
    EXPECT_FALSE(fs::exists(set() / "drifting.flac"));
    EXPECT_EQ(djcore::read_file(set() / "steady.wav"), steady);
    EXPECT_TRUE(djcore::warp::drift_known_warped(set() / "drifting.wav"));
}

TEST_F(TempolockCommand, ScanPrintsAndStoresAndAMissingPathFails) {
    fs::create_directories(set());
    korvel_test::write_wandering_track(set() / "steady.wav", 0);
    // --scan prints the path, a tab, and the scan's JSON, which starts with drift_pct. It also
    // stores the scan, with warp false and a wobble value.
    const auto r = korvel({"--scan", (set() / "steady.wav").string()});
    ASSERT_EQ(r.returncode, 0) << r.out << r.err;
    const std::string prefix = (set() / "steady.wav").string() + "\t{\"drift_pct\":";
    EXPECT_NE(r.out.find(prefix), std::string::npos) << r.out;
    const auto stored = djcore::warp::load_drift_eval(set() / "steady.wav");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->warp, false);
    EXPECT_TRUE(stored->wobble_rms_ms.has_value());

    // One missing path makes the whole command exit 1 with "Not found:" on stderr, even though an
    // existing path is given with it.
    const auto missing =
        korvel({"--scan", (set() / "steady.wav").string(), (set() / "gone.wav").string()});
    EXPECT_EQ(missing.returncode, 1);
    EXPECT_NE(missing.err.find("Not found: " + (set() / "gone.wav").string()), std::string::npos)
        << missing.err;
}

}  // namespace
