// Reading a playlist for the beat check from a real Mixxx database: moved files, approvals
// found as tags, analyzer certainty, drift results; reloading marks; the cue repair's refusal.

#include <gtest/gtest.h>

#include "djcore/beatcheck/approvals.hpp"
#include "djcore/beatcheck/beatcheck_set.hpp"
#include "djcore/beatcheck/marks.hpp"
#include "djcore/beats/beats.hpp"
#include "djcore/mixxxdb/mixxxdb.hpp"
#include "support/temp_home.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"
#include "unit/tags/tag_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::beatcheck;
using djcore::beats::beatgrid_blob;

// Each test starts with a playlist named Friday and a Set A folder; add gives every row a 120 bpm
// grid whose first beat is frame 44100.
class BeatcheckSet : public korvel_test::mixxx::MixxxTest {
  protected:
    BeatcheckSet() {
        db().execute("INSERT INTO Playlists (name, position, hidden) VALUES ('Friday', 1, 0)");
        playlist_ = scalar("SELECT id FROM Playlists WHERE name = 'Friday'");
        fs::create_directories(set_a());
    }
    fs::path set_a() const { return home() / "Music" / "Set A"; }
    fs::path set_b() const { return home() / "Music" / "Set B"; }

    // Returns the library id. position_ counts up from 1, so beatcheck_set returns the tracks in
    // the order they were added.
    std::int64_t add(const fs::path& p) {
        const auto id =
            add_row(p, beatgrid_blob(120.0, 44100), "BeatGrid-2.0", 120.0, std::int64_t{44100});
        db().execute(
            "INSERT INTO PlaylistTracks (playlist_id, track_id, position) VALUES (?, ?, ?)",
            {playlist_, id, ++position_});
        return id;
    }

  private:
    std::int64_t playlist_ = 0;
    std::int64_t position_ = 0;
};

// With Mixxx closed, the row is rewritten to the same-named file in Set B. relocated is set,
// found_at stays empty, and exactly one database backup appears.
TEST_F(BeatcheckSet, MovedFileRepairedWhileMixxxIsClosed) {
    const fs::path former = set_a() / "x.mp3";
    add(former);
    fs::create_directories(set_b());
    korvel_test::tags::make_audio(set_b() / "x.mp3");
    const auto tracks = beatcheck_set("Friday", log);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(tracks[0].relocated);
    EXPECT_EQ(tracks[0].location, (set_b() / "x.mp3").string());
    EXPECT_FALSE(tracks[0].found_at);
    EXPECT_DOUBLE_EQ(tracks[0].bpm, 120.0);
    // Frame 44100 at 44100 frames per second gives a first beat at 1.0 s.
    EXPECT_EQ(tracks[0].first_beat_sec, 1.0);
    EXPECT_EQ(backups().size(), 1u);
}

// With Mixxx running, the row is left alone: the new place shows only in found_at, in file() and
// in one log line, and no backup is made.
TEST_F(BeatcheckSet, MovedFileFoundWhileMixxxRunsAndApprovalFromTag) {
    add(set_a() / "x.mp3");
    const fs::path tagged = set_a() / "y.flac";
    korvel_test::tags::make_audio(tagged);
    mark_beatcheck_verified(tagged, log);
    // After the store is emptied, the tag is the only record of the approval; beatcheck_set must
    // find it and put it back into the store, as checked below.
    djcore::beatcheck::save_verified_store({});  // the approval now lives only in the file
    add(tagged);
    fs::create_directories(set_b());
    korvel_test::tags::make_audio(set_b() / "x.mp3");
    start_mixxx();
    // Drops the lines logged during setup, so the check sees only what beatcheck_set logs.
    lines.clear();

    const auto tracks = beatcheck_set("Friday", log);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_FALSE(tracks[0].relocated);
    EXPECT_EQ(tracks[0].found_at, (set_b() / "x.mp3").string());
    EXPECT_EQ(tracks[0].file(), set_b() / "x.mp3");
    EXPECT_EQ(lines,
              std::vector<std::string>{"File moved: x.mp3 is now in " + set_b().string() +
                                       " — the row can only be repaired with Mixxx closed (happens "
                                       "automatically at the next beat check)."});
    EXPECT_FALSE(tracks[0].verified);
    EXPECT_TRUE(tracks[1].verified);
    EXPECT_EQ(load_verified_store(), PathSet{tagged.string()});
    EXPECT_TRUE(backups().empty());
}

// The approval is stored under the path the file moved to. The report row matches only after
// report_name strips the "124 - 8A - " prefix from the name.
TEST_F(BeatcheckSet, ApprovalOfAMovedFileAgreementAndDrift) {
    add(set_a() / "124 - 8A - Artist - One.mp3");
    fs::create_directories(set_b());
    const fs::path moved = set_b() / "124 - 8A - Artist - One.mp3";
    korvel_test::tags::make_audio(moved);
    djcore::beatcheck::save_verified_store({moved.string()});
    start_mixxx();

    // A development analyzer with its reports beside it.
    const fs::path dev = home() / "dev";
    // The program does nothing when run; what matters is the report beside it, whose data row
    // gives agreement 0.83 to "Artist - One.mp3".
    korvel_test::write_script(dev / "korvel_grid", "exit 0");
    korvel_test::write_text(dev / "out" / "downbeat_confidence.tsv",
                            "h\nh\nh\nh\n0.83\tb\tc\tArtist - One.mp3\n");
    korvel_test::ScopedEnv program("KORVEL_GRID_PROGRAM", (dev / "korvel_grid").string());

    // Every drift seam is replaced. flush counts its calls and is expected to run once. load
    // answers only for the moved path. octave_hint echoes its inputs, so the expected text shows
    // it got the grid tempo 120 and the fresh 240.
    DriftReader drift;
    int flushed = 0;
    drift.flush_comments = [&](const djcore::LogFn&) { return ++flushed; };
    drift.load = [&](const fs::path& p) -> std::optional<DriftResult> {
        if (p != moved) return std::nullopt;
        return DriftResult{0.4, 37.4, 240.0, true, "drifts"};
    };
    drift.octave_hint = [](double grid, double fresh) -> std::optional<std::string> {
        return "grid " + std::to_string(int(grid)) + " fresh " + std::to_string(int(fresh));
    };
    const auto tracks = beatcheck_set("Friday", log, drift);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(tracks[0].verified) << "approved under the place the file moved to";
    EXPECT_EQ(tracks[0].agreement, 0.83);
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(tracks[0].drift, 0.4);
    EXPECT_EQ(tracks[0].wobble, 37.4);
    EXPECT_TRUE(tracks[0].warpable);
    EXPECT_EQ(tracks[0].warp_reason, "drifts");
    EXPECT_EQ(tracks[0].octave_hint, "grid 120 fresh 240");
}

// refresh_track_marks reads bpm, first beat and cues again by location. A field the row lacks,
// here the duration, keeps its old value, and so does every field of a track with no row.
TEST_F(BeatcheckSet, RefreshReadsTheRowAgainAndRecueNeedsMixxxClosed) {
    const fs::path p = set_a() / "z.mp3";
    const auto id = add(p);
    // Cue positions are stereo samples, 88200 per second at 44100 Hz, so 88200 × 3 reads back as
    // 3.0 s.
    add_cue(id, 1, 88200 * 3);
    BeatcheckTrack stale;
    stale.location = p.string();
    stale.bpm = 90;
    stale.duration = 200;
    BeatcheckTrack unknown;
    unknown.location = "/nowhere.mp3";
    unknown.bpm = 77;
    std::vector<BeatcheckTrack> tracks{stale, unknown};
    refresh_track_marks(tracks);
    EXPECT_DOUBLE_EQ(tracks[0].bpm, 120.0);
    EXPECT_EQ(tracks[0].first_beat_sec, 1.0);
    EXPECT_EQ(tracks[0].duration, 200) << "the row has no duration";
    ASSERT_EQ(tracks[0].marks.size(), 1u);
    EXPECT_DOUBLE_EQ(tracks[0].marks[0].start, 3.0);
    EXPECT_EQ(tracks[1].bpm, 77);

    // recue_track_on_grid must throw MixxxError while Mixxx runs; reaching ADD_FAILURE means
    // nothing was thrown.
    start_mixxx();
    try {
        recue_track_on_grid(p, log);
        ADD_FAILURE() << "no error while Mixxx runs";
    } catch (const djcore::mixxxdb::MixxxError& e) {
        EXPECT_STREQ(e.what(),
                     "Close Mixxx first — cues cannot be written while Mixxx is running.");
    }
}

}  // namespace
