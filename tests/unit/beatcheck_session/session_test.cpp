// The beat-check session: pending changes, approving into Mixxx, previews and their tokens.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "djcore/beatcheck/approvals.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/mixxxdb/mixxxdb.hpp"
#include "korvel/beatcheck/journal.hpp"
#include "unit/beatcheck_session/session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using korvel::BeatCheck;
using korvel_test::beatcheck::SessionTest;

// The journal's lines as JSON.
std::vector<Json> journal() {
    // The whole file is read at once; a malformed line makes Json::parse throw, which fails the
    // calling test.
    std::vector<Json> out;
    std::istringstream in(djcore::read_file(korvel::journal_path()));
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
}

// adjust keeps the tempo between 0.25 and 4 (8 gives 4, 0.1 gives 0.25). An argument left as
// nullopt keeps its earlier value, an unknown location returns null, and state shows the same
// pending values.
TEST_F(SessionTest, OpenAnswersAndAdjustKeepsTheTempoInRange) {
    const auto a = add_track("a.mp3");
    BeatCheck bc(deps());
    EXPECT_EQ(bc.open("Nope")["error"],
              "No tracks with a beatgrid found in Mixxx for this set.\n\nAdd the set to Mixxx "
              "first (process it with this app) and/or make a beatgrid.");
    const Json opened = bc.open("Friday");
    EXPECT_EQ(opened["playlist"], "Friday");
    EXPECT_EQ(opened["lab"], (Json{{"verified", 0}}));
    ASSERT_EQ(opened["tracks"].size(), 1u);
    const Json& t = opened["tracks"][0];
    EXPECT_EQ(t["name"], "a");
    EXPECT_EQ(t["bpm"], 120.0);
    EXPECT_EQ(t["first_beat_sec"], 1.0);
    EXPECT_EQ(t["missing"], false);
    EXPECT_TRUE(t["drift_label"].is_null());
    EXPECT_EQ(t["tempo"], 1.0);

    EXPECT_EQ(bc.adjust(a, std::nullopt, 8.0, std::nullopt)["tempo"], 4.0);
    EXPECT_EQ(bc.adjust(a, std::nullopt, 0.1, std::nullopt)["tempo"], 0.25);
    const Json later = bc.adjust(a, -0.5, std::nullopt, 3);
    EXPECT_EQ(later["tempo"], 0.25) << "values not given stay";
    EXPECT_EQ(later["shift"], -0.5);
    EXPECT_EQ(later["section"], 3);
    EXPECT_TRUE(bc.adjust("/elsewhere.mp3", 1.0, std::nullopt, std::nullopt).is_null());
    EXPECT_EQ(bc.state()["tracks"][0]["shift"], -0.5);
}

// The tempo is applied first: 120 × 2 = 240 bpm, so a shift of −1 beat is 0.25 s, and 1.0 − 0.25 =
// 0.75 s. After that, shift and tempo reset to 0 and 1, and the store, the tag and one journal
// line hold the approval.
TEST_F(SessionTest, OkAppliesTheTempoFirstThenShiftsByABeatOfIt) {
    const auto a = add_track("a.mp3");
    BeatCheck bc(deps());
    bc.open("Friday");
    bc.adjust(a, -1.0, 2.0, std::nullopt);
    const Json done = bc.ok(a);
    ASSERT_FALSE(done.contains("error")) << done;
    const Json& t = done["track"];
    EXPECT_EQ(t["verified"], true);
    EXPECT_DOUBLE_EQ(t["bpm"].get<double>(), 240.0);
    // One beat at 240 bpm is 0.25 s.
    EXPECT_NEAR(t["first_beat_sec"].get<double>(), 0.75, 1e-9);
    EXPECT_EQ(t["shift"], 0.0);
    EXPECT_EQ(t["tempo"], 1.0);
    EXPECT_EQ(done["lab"], (Json{{"verified", 1}}));
    EXPECT_EQ(djcore::beatcheck::load_verified_store(), djcore::beatcheck::PathSet{a});
    EXPECT_TRUE(djcore::beatcheck::has_verified_tag(a));

    const auto lines = journal();
    ASSERT_EQ(lines.size(), 1u);
    const Json& e = lines[0];
    EXPECT_EQ(e["kind"], "verify");
    EXPECT_EQ(e["track"], *korvel::track_id(a));
    EXPECT_EQ(e["ext"], ".mp3");
    EXPECT_EQ(e["bpm_before"], 120.0);
    EXPECT_EQ(e["first_beat_before"], 1.0);
    EXPECT_EQ(e["shift_beats"], -1.0);
    EXPECT_EQ(e["tempo_factor"], 2.0);
    EXPECT_DOUBLE_EQ(e["bpm_after"].get<double>(), 240.0);
    EXPECT_TRUE(e["agreement"].is_null());
    // The journal names a track only by its fingerprint; the set folder must not appear anywhere
    // in it.
    EXPECT_EQ(djcore::read_file(korvel::journal_path()).find(set_dir.string()), std::string::npos)
        << "no path in the journal";
    const auto log = session_log();
    EXPECT_TRUE(std::find(log.begin(), log.end(), "Beat check approved: a") != log.end());

    // unok clears the tag and adds an "unverify" line with only ts, app, kind and track; lab_stats
    // stays at 1 because only verify lines count.
    const Json withdrawn = bc.unok(a);
    EXPECT_EQ(withdrawn["verified"], false);
    EXPECT_FALSE(djcore::beatcheck::has_verified_tag(a));
    EXPECT_EQ(journal().back(), (Json{{"ts", journal().back()["ts"]},
                                      {"app", "2.0.0"},
                                      {"kind", "unverify"},
                                      {"track", *korvel::track_id(a)}}));
    EXPECT_EQ(korvel::lab_stats(), (Json{{"verified", 1}}));
}

// The cues at 2, 4 and 6 s are beats 2, 6 and 10 of the grid. A +0.25 beat shift is 0.125 s, or
// 0.25 beat, which is above the limit seen in the cue-alignment table. cue_misaligned therefore
// stays false only if the cues moved along with the grid.
TEST_F(SessionTest, AShiftedGridKeepsItsCuesOnTheGrid) {
    const auto a = add_track("a.mp3");
    // Cues on beats 2, 6 and 10 of the grid (1 s + k × 0.5 s), in stereo samples.
    for (double s : {2.0, 4.0, 6.0})
        add_cue(id_of(a), djcore::beats::CUE_HOTCUE, static_cast<std::int64_t>(s * 88200));
    BeatCheck bc(deps());
    EXPECT_EQ(bc.open("Friday")["tracks"][0]["cue_misaligned"], false);
    bc.adjust(a, 0.25, std::nullopt, std::nullopt);
    const Json done = bc.ok(a);
    ASSERT_FALSE(done.contains("error")) << done;
    // Grids start on whole samples: 1.125 s is 49612.5 frames, rounded to even.
    EXPECT_NEAR(done["track"]["first_beat_sec"].get<double>(), 49612.0 / 44100, 1e-9);
    EXPECT_EQ(done["track"]["cue_misaligned"], false);
    EXPECT_EQ(bc.cue_check({a}), Json::array());
}

// While Mixxx runs, a pending tempo change fails at the tempo step and a pending shift at the grid
// step. Nothing is then marked, stored or written to the journal.
TEST_F(SessionTest, PendingChangesWhileMixxxRunsAreRefused) {
    const auto a = add_track("a.mp3");
    const auto b = add_track("b.mp3");
    BeatCheck bc(deps());
    bc.open("Friday");
    start_mixxx();
    bc.adjust(a, std::nullopt, 2.0, std::nullopt);
    EXPECT_EQ(bc.ok(a)["error"],
              "Locking the tempo failed:\nClose Mixxx first — the grid cannot be written while "
              "Mixxx is running.");
    // A tempo of 1.0 clears the pending factor, so only the shift is left and the error moves to
    // the grid step.
    bc.adjust(a, 0.5, 1.0, std::nullopt);
    EXPECT_EQ(bc.ok(a)["error"],
              "Locking the beatgrid failed:\nClose Mixxx first — the grid cannot be written while "
              "Mixxx is running.");
    EXPECT_EQ(bc.state()["tracks"][0]["verified"], false);
    EXPECT_TRUE(djcore::beatcheck::load_verified_store().empty());
    EXPECT_FALSE(fs::exists(korvel::journal_path()));
    // Without pending changes Mixxx is not touched, so the approval goes through.
    EXPECT_EQ(bc.ok(b)["track"]["verified"], true);
    EXPECT_EQ(bc.ok("/elsewhere.mp3")["error"], "Track not found.");
}

TEST_F(SessionTest, TempoThreeIsNoPowerOfTwo) {
    const auto a = add_track("a.mp3");
    BeatCheck bc(deps());
    bc.open("Friday");
    bc.adjust(a, std::nullopt, 3.0, std::nullopt);
    // 3 is not a power of two, so it is rejected before anything is written.
    EXPECT_EQ(bc.ok(a)["error"],
              "Locking the tempo failed:\nTempo factor must be a power of 2 (½×/2×).");
}

// The render for a is replaced by the one for b, so a sends only "loading". The sleep gives late
// events time to arrive before they are counted. The file is a 44-byte header plus 12 s × 44100
// frames × 4 bytes (two 16-bit channels).
TEST_F(SessionTest, OnlyTheNewestPreviewPlaysAndAStopSilencesARender) {
    const auto a = add_track("a.mp3");
    const auto b = add_track("b.mp3");
    BeatCheck bc(deps());
    bc.open("Friday");
    EXPECT_EQ(bc.preview("/elsewhere.mp3"), false);
    EXPECT_EQ(bc.preview(a), true);
    EXPECT_EQ(bc.preview(b), true);
    ASSERT_TRUE(events.wait_for("bc_preview", 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    auto previews = events.of("bc_preview");
    ASSERT_EQ(previews.size(), 3u);
    EXPECT_EQ(previews[0], (Json{{"loc", a}, {"state", "loading"}}));
    EXPECT_EQ(previews[1], (Json{{"loc", b}, {"state", "loading"}}));
    EXPECT_EQ(previews[2], (Json{{"loc", b}, {"state", "playing"}}));
    ASSERT_EQ(played().size(), 1u);
    EXPECT_TRUE(fs::exists(played()[0]));
    EXPECT_EQ(fs::file_size(played()[0]), 44u + 12 * 44100 * 4) << "12 s of stereo 16-bit";

    // A stop while rendering: "stopped" and nothing after it.
    bc.preview(a);
    // A stop during rendering sends "stopped" with no location, and the player is not called
    // again.
    bc.stop_preview();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    previews = events.of("bc_preview");
    ASSERT_EQ(previews.size(), 5u);
    EXPECT_EQ(previews[3], (Json{{"loc", a}, {"state", "loading"}}));
    EXPECT_EQ(previews[4], (Json{{"state", "stopped"}}));
    EXPECT_EQ(played().size(), 1u);

    // No player on this machine is said so, not reported as playing.
    player_present = false;
    bc.preview(a);
    ASSERT_TRUE(events.wait_for("bc_preview", 7));
    EXPECT_EQ(events.of("bc_preview")[6],
              (Json{{"loc", a},
                    {"state", "error"},
                    {"msg",
                     "No audio player found — install ffmpeg (ffplay), pulseaudio-utils "
                     "(paplay) or alsa-utils (aplay)."}}));
}

// open already flags the file as missing. The preview's error event carries the same text the
// renderer throws for a missing file, at index 1 after "loading".
TEST_F(SessionTest, AMissingFilesPreviewFailsWithItsText) {
    const auto a = add_track("a.mp3");
    fs::remove(a);
    BeatCheck bc(deps());
    EXPECT_EQ(bc.open("Friday")["tracks"][0]["missing"], true);
    bc.preview(a);
    ASSERT_TRUE(events.wait_for("bc_preview", 2));
    const Json e = events.of("bc_preview")[1];
    EXPECT_EQ(e["state"], "error");
    EXPECT_EQ(e["msg"],
              "file missing on disk: a.mp3\nThe Mixxx row points to a moved or deleted file — "
              "repair the set (or remove the row in Mixxx).");
}

// ok is called with the old location, but the tag, the store entry and the journal fingerprint all
// go to the file where it now is.
TEST_F(SessionTest, AMovedFileIsPlayedApprovedAndTaggedWhereItIs) {
    const auto a = add_track("a.mp3");
    const fs::path moved = home() / "Music" / "Other" / "a.mp3";
    fs::create_directories(moved.parent_path());
    fs::rename(a, moved);
    start_mixxx();
    BeatCheck bc(deps());
    const Json opened = bc.open("Friday");
    ASSERT_EQ(opened["tracks"][0]["found_at"], moved.string());
    const Json done = bc.ok(a);
    EXPECT_EQ(done["track"]["verified"], true);
    EXPECT_TRUE(djcore::beatcheck::has_verified_tag(moved));
    EXPECT_EQ(djcore::beatcheck::load_verified_store(), djcore::beatcheck::PathSet{moved.string()});
    EXPECT_EQ(journal()[0]["track"], *korvel::track_id(moved));
    // Read again, the approval is found under the place the file is now.
    EXPECT_EQ(bc.open("Friday")["tracks"][0]["verified"], true);
}

// The preview WAV lies in a "beatcheck-" folder under TMPDIR; close returns true, deletes that
// folder and leaves no tracks.
TEST_F(SessionTest, ClosingRemovesTheTemporaryFolder) {
    const auto a = add_track("a.mp3");
    BeatCheck bc(deps());
    bc.open("Friday");
    bc.preview(a);
    ASSERT_TRUE(events.wait_for("bc_preview", 2));
    ASSERT_EQ(played().size(), 1u);
    const fs::path tmp = fs::path(played()[0]).parent_path();
    EXPECT_TRUE(tmp.filename().string().starts_with("beatcheck-"));
    EXPECT_EQ(tmp.parent_path(), home() / "tmp");
    EXPECT_EQ(bc.close(), true);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(bc.state()["tracks"], Json::array());
}

}  // namespace
