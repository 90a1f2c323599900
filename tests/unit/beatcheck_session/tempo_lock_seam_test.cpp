// The beat check on the engine object's tempo-lock module and the real analyzer: a drift scan
// shows its label, and the label comes back after the file was moved.

#include <gtest/gtest.h>

#include "djcore/process/active_procs.hpp"
#include "korvel/core/core.hpp"
#include "unit/beatcheck_session/session_fixture.hpp"
#include "unit/gridan/synth.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class TempoLockSeam : public korvel_test::beatcheck::SessionTest {
  protected:
    TempoLockSeam()
        : program_("KORVEL_GRID_PROGRAM",
                   std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel_grid") {
        djcore::process::allow_active_procs();
    }

  private:
    korvel_test::ScopedEnv program_;
};

TEST_F(TempoLockSeam, AScanShowsItsLabelAndSurvivesAMove) {
    const auto core = korvel::build_core();
    ASSERT_TRUE(core.drift.present());
    // The playlist row comes with a tone; the track itself is a steady beat.
    const std::string loc = add_track("steady.wav", 124.0, 0);
    korvel_test::SynthTrack s;
    s.rate = 44100;
    korvel_test::write_wav(loc, korvel_test::synthesise(s), s.rate);

    std::string label;
    {
        korvel::BeatCheck bc(deps(core.drift));
        bc.open("Friday");
        EXPECT_EQ(bc.drift_scan({loc}, false), (Json{{"started", 1}}));
        ASSERT_TRUE(events.wait_for("bc_scan_done"));
        ASSERT_EQ(events.count("bc_track"), 1u);
        const Json t = events.of("bc_track")[0];
        ASSERT_TRUE(t["drift_label"].is_string()) << t.dump();
        label = t["drift_label"];
        EXPECT_TRUE(label.starts_with("wobble ")) << label;
        EXPECT_EQ(t["warpable"], false);
    }

    const fs::path moved = home() / "Music" / "Saturday" / "steady.wav";
    fs::create_directories(moved.parent_path());
    fs::rename(loc, moved);
    db().execute("UPDATE track_locations SET location = ?, directory = ? WHERE location = ?",
                 {moved.string(), moved.parent_path().string(), loc});
    korvel::BeatCheck bc(deps(core.drift));
    const Json opened = bc.open("Friday");
    EXPECT_EQ(opened["tracks"][0]["drift_label"], label) << opened.dump();
}

}  // namespace
