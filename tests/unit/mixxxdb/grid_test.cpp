// Grid and location edits: constant grids, shifts with cue wrap, tempo steps, variants that
// move together, moved files, and every edit refused while Mixxx runs.

#include <gtest/gtest.h>

#include <limits>

#include "djcore/beats/beats.hpp"
#include "djcore/mixxxdb/mixxxdb.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::mixxxdb;
using namespace djcore::sqlite;
using djcore::beats::beatgrid_blob;
using korvel_test::write_text;
using korvel_test::mixxx::MixxxTest;

// Adds a blob reader, an error catcher and the paths of one track's stem and its club edit.
class MixxxGrid : public MixxxTest {
  protected:
    // Reads a row's grid blob without checks, so the row and its blob must exist.
    Blob blob_of(std::int64_t id) const {
        return *as_blob((*db().query_one("SELECT beats FROM library WHERE id = ?", {id}))[0]);
    }
    // Returns the message of a MixxxError thrown by fn, or an empty string if fn returns; other
    // exceptions reach the test.
    std::string error_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const MixxxError& e) {
            return e.what();
        }
        return "";
    }
    // The two paths differ only as stems/x.stem.mp4 versus club/x (club).stem.mp4, the pair that
    // _grid_variant_candidates links.
    const fs::path track = "/music/Set/stems/a.stem.mp4";
    const fs::path club = "/music/Set/club/a (club).stem.mp4";
};

// At the row's 48000 Hz, 0.5 s is frame 24000. The bpm column is rounded to four places while the
// blob keeps the full tempo, and header_parsed is cleared.
TEST_F(MixxxGrid, ConstantGridKeepsRowRateAndLocks) {
    const auto id = add_row(track, {}, "", 0.0, std::int64_t{48000});
    db().execute("UPDATE library SET bpm_lock = 1, header_parsed = 1 WHERE id = ?", {id});
    ASSERT_TRUE(write_constant_grid(track, 123.456789, 0.5, log));
    const auto row = db().query_one(
        "SELECT beats_version, bpm, samplerate, bpm_lock, header_parsed FROM library WHERE id = ?",
        {id});
    EXPECT_EQ(blob_of(id), beatgrid_blob(123.456789, 24000));
    EXPECT_EQ(as_text((*row)[0]), "BeatGrid-2.0");
    EXPECT_DOUBLE_EQ(*as_double((*row)[1]), 123.4568);
    EXPECT_EQ(as_int((*row)[2]), 48000);
    EXPECT_EQ(as_int((*row)[3]), 1);
    EXPECT_EQ(as_int((*row)[4]), 0);
    EXPECT_TRUE(logged("    grid written: 123.46 BPM, '1' at 0.500s (locked)"));
    EXPECT_EQ(backups().size(), 1u);
    // A file with no row gives false plus a log line, not an exception.
    EXPECT_FALSE(write_constant_grid("/music/none.mp3", 120, 0, log));
    EXPECT_TRUE(logged("Track not in Mixxx: none.mp3 — grid not written."));
}

TEST_F(MixxxGrid, ShiftWrapsByABarAndMovesCuesAlike) {
    // 120 bpm at 44100 Hz; the first beat lies less than a beat after the start.
    const auto id =
        add_row(track, beatgrid_blob(120.0, 1000), "BeatGrid-2.0", 120.0, std::int64_t{44100});
    add_cue(id, 1, 2000);
    add_cue(id, 1, -1);
    // One beat is 22050 frames. 1000 - 22050 falls before the start, so a 4-beat bar of 88200 is
    // added, giving 67150, which is returned in seconds.
    const auto first = shift_track_grid(track, -1, log);
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(*first, 67150.0 / 44100);
    EXPECT_EQ(blob_of(id), beatgrid_blob(120.0, 67150));
    // Cue positions count two samples per frame, so the net 66150-frame move shifts the cue by
    // 132300. The -1 cue is left alone and is not counted in the log.
    EXPECT_EQ(cue_positions(id), (std::vector<std::int64_t>{2000 + 132300, -1}));
    EXPECT_EQ(scalar("SELECT bpm_lock FROM library WHERE id = ?", {id}), 1);
    EXPECT_TRUE(logged("Grid + 1 cue(s)/loop(s) shifted -1 beat and locked: a.stem.mp4"));

    // Half a beat back (-11025 frames, cue delta -22050): a cue that would go negative stays.
    db().execute("DELETE FROM cues");
    add_cue(id, 1, 100);
    add_cue(id, 4, 50000, 1000);
    // 67150 - 11025 = 56125 stays positive, so no bar is added; for the first cue, 100 - 22050
    // would go negative.
    shift_track_grid(track, -0.5, log);
    EXPECT_EQ(cue_positions(id), (std::vector<std::int64_t>{100, 27950}));
    EXPECT_EQ(blob_of(id), beatgrid_blob(120.0, 56125));
    EXPECT_TRUE(logged("shifted -0.5 beat"));
}

TEST_F(MixxxGrid, VariantsMoveOnlyWithByteEqualGrids) {
    const Blob grid = beatgrid_blob(128.0, 5000);
    const auto stem = add_row(track, grid, "BeatGrid-2.0", 128.0, std::int64_t{44100});
    const auto clb = add_row(club, grid, "BeatGrid-2.0", 128.0, std::int64_t{44100});
    add_cue(clb, 1, 10000);
    // At 128 BPM a beat is 20671.875 frames, applied as 20672. The club grid goes from 5000 to
    // 25672 and its cue moves twice that. The stem's byte-equal grid gets the same new blob.
    shift_track_grid(club, 1, log);
    EXPECT_EQ(blob_of(stem), blob_of(clb));
    EXPECT_NE(blob_of(stem), grid);
    EXPECT_EQ(cue_positions(clb), std::vector<std::int64_t>{10000 + 2 * 20672});
    EXPECT_TRUE(logged("Variant shifted along (0 cue(s)): a.stem.mp4"));

    // The club edit's grid edited on its own: the stem no longer follows.
    db().execute("UPDATE library SET beats = ? WHERE id = ?", {beatgrid_blob(128.0, 7), clb});
    const Blob stem_before = blob_of(stem);
    // The club's 2× step keeps its first-beat frame 7 and leaves the now different stem grid
    // alone.
    ASSERT_EQ(rescale_track_grid(club, 2.0, log), 256.0);
    EXPECT_EQ(blob_of(stem), stem_before);
    EXPECT_EQ(blob_of(clb), beatgrid_blob(256.0, 7));
    // Byte-equal again: tempo changes travel along.
    db().execute("UPDATE library SET beats = ? WHERE id = ?", {stem_before, clb});
    // The club row follows the stem's halving: its blob is at 64 BPM with first beat 25672, and
    // its bpm column becomes 64.
    ASSERT_EQ(rescale_track_grid(track, 0.5, log), 64.0);
    EXPECT_EQ(blob_of(clb), beatgrid_blob(64.0, 25672));
    EXPECT_EQ(scalar("SELECT CAST(bpm AS INTEGER) FROM library WHERE id = ?", {clb}), 64);
    // The mapping works on path text alone; a file outside stems/ or club/ has no counterpart.
    EXPECT_EQ(_grid_variant_candidates("/m/S/club/x (club).stem.mp4"),
              std::vector<fs::path>{"/m/S/stems/x.stem.mp4"});
    EXPECT_EQ(_grid_variant_candidates("/m/S/stems/x.stem.mp4"),
              std::vector<fs::path>{"/m/S/club/x (club).stem.mp4"});
    EXPECT_TRUE(_grid_variant_candidates("/m/S/x.mp3").empty());
}

// Tempos that are zero, negative, non-finite or huge, and first beats that are non-finite or huge,
// all throw before anything is written.
TEST_F(MixxxGrid, ImpossibleGridValuesAreRefusedBeforeAnyWrite) {
    const auto id = add_row(track, beatgrid_blob(600.0, 100), "BeatGrid-2.0", 600.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> refused[] = {
        {0, 0}, {-120, 0}, {nan, 0}, {inf, 0}, {1e9, 0}, {120, nan}, {120, -inf}, {120, 1e12},
    };
    for (const auto& [bpm, first] : refused) {
        EXPECT_THROW(write_constant_grid(track, bpm, first, log), MixxxError)
            << bpm << " " << first;
    }
    // 2 is an accepted factor, so the refusal comes from the resulting tempo.
    EXPECT_THROW(rescale_track_grid(track, 2.0, log), MixxxError);  // 1200 BPM
    EXPECT_EQ(blob_of(id), beatgrid_blob(600.0, 100));
    EXPECT_EQ(scalar("SELECT bpm FROM library WHERE id = ?", {id}), 600);
    EXPECT_EQ(backups().size(), 1u);  // only the tempo step got as far as its backup
}

// A factor of 1 is a no-op returning nullopt, and 3 throws before any backup. 4 is a power of two,
// giving 30 → 120 BPM with first-beat frame 100 kept.
TEST_F(MixxxGrid, TempoStepsAndTheirRefusals) {
    const auto id = add_row(track, beatgrid_blob(30.0, 100), "BeatGrid-2.0", 30.0);
    EXPECT_EQ(rescale_track_grid(track, 1.0, log), std::nullopt);
    EXPECT_EQ(error_of([&] { rescale_track_grid(track, 3.0, log); }),
              "Tempo factor must be a power of 2 (½×/2×).");
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(rescale_track_grid(track, 4.0, log), 120.0);
    EXPECT_EQ(blob_of(id), beatgrid_blob(120.0, 100));
    EXPECT_TRUE(logged("Grid-tempo 30.00 → 120.00 BPM (2×) and locked: a.stem.mp4"));

    Blob single = {0x0A, 0x02, 0x08, 0x05};
    const auto map = add_row("/music/map.mp3", single, "BeatMap-2.0", 100.0);
    EXPECT_EQ(error_of([&] { rescale_track_grid("/music/map.mp3", 2.0, log); }),
              "This beatgrid format cannot be converted.");
    EXPECT_EQ(blob_of(map), single);
    add_row("/music/nogrid.mp3");
    EXPECT_EQ(error_of([&] { shift_track_grid("/music/nogrid.mp3", 1, log); }),
              "No beatgrid for this track in Mixxx.");
    // This row has a grid blob, but a bpm of 0 gives no beat length to shift by.
    add_row("/music/nobpm.mp3", single, "BeatMap-2.0", 0.0);
    EXPECT_EQ(error_of([&] { shift_track_grid("/music/nobpm.mp3", 1, log); }),
              "Unknown BPM — cannot shift the grid.");
}

// Each edit below is refused while the fake Mixxx process runs, leaving the grid and backups
// untouched.
TEST_F(MixxxGrid, EditsRefusedWhileMixxxRuns) {
    const auto id = add_row(track, beatgrid_blob(120.0, 1000), "BeatGrid-2.0", 120.0);
    start_mixxx();
    // A shift too small to matter returns before any check.
    EXPECT_EQ(shift_track_grid(track, 1e-10, log), std::nullopt);
    const std::string refused =
        "Close Mixxx first — the grid cannot be written while Mixxx is running.";
    EXPECT_EQ(error_of([&] { shift_track_grid(track, 1, log); }), refused);
    EXPECT_EQ(error_of([&] { rescale_track_grid(track, 2, log); }), refused);
    EXPECT_EQ(error_of([&] { write_constant_grid(track, 120, 0, log); }), refused);
    // The target exists, so the refusal comes from the running Mixxx and not from a missing file.
    write_text(home() / "new" / "a.stem.mp4", "x");
    EXPECT_FALSE(relocate_track(track, home() / "new" / "a.stem.mp4", log));
    EXPECT_EQ(resync_playlist(home(), std::nullopt, log), std::nullopt);
    EXPECT_TRUE(logged("Mixxx is still running — close Mixxx first and try again."));
    EXPECT_EQ(blob_of(id), beatgrid_blob(120.0, 1000));
    EXPECT_TRUE(backups().empty());
}

// The trigger aborts the cue update. The unchanged blob and bpm_lock show the whole edit rolled
// back, while the backup made first remains.
TEST_F(MixxxGrid, FailureMidEditCommitsNothing) {
    const auto id = add_row(track, beatgrid_blob(120.0, 1000), "BeatGrid-2.0", 120.0);
    add_cue(id, 1, 5000);
    db().exec_script(
        "CREATE TRIGGER boom BEFORE UPDATE ON cues "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    EXPECT_THROW(shift_track_grid(track, 1, log), djcore::sqlite::Error);
    EXPECT_EQ(blob_of(id), beatgrid_blob(120.0, 1000));
    EXPECT_EQ(scalar("SELECT bpm_lock FROM library WHERE id = ?", {id}), 0);
    EXPECT_EQ(backups().size(), 1u);

    // Without the database file the shift throws, but write_constant_grid returns false and logs.
    fs::remove(db_path());
    EXPECT_EQ(error_of([&] { shift_track_grid(track, 1, log); }), "Mixxx database not found.");
    EXPECT_FALSE(write_constant_grid(track, 120, 0, log));
    EXPECT_TRUE(logged("Mixxx database not found — grid not written."));
}

// Copies under _old, 'Backup 2' and .cache are not counted. A second real match under Third makes
// the result ambiguous, hence nullopt.
TEST_F(MixxxGrid, MovedFilesAndRelocation) {
    const fs::path sets = home() / "Music" / "spotify-sets";
    const fs::path former = sets / "Old Set" / "a.mp3";
    write_text(sets / "New Set" / "deep" / "a.mp3", "moved");
    write_text(sets / "_old" / "a.mp3", "parked");
    write_text(sets / "Backup 2" / "a.mp3", "parked");
    write_text(sets / "New Set" / ".cache" / "a.mp3", "parked");
    EXPECT_EQ(find_moved_file(former), sets / "New Set" / "deep" / "a.mp3");
    write_text(sets / "Third" / "a.mp3", "copy");
    EXPECT_EQ(find_moved_file(former), std::nullopt);
    // Without a "spotify-sets" folder the search starts two levels above.
    write_text(home() / "x" / "y" / "b.mp3", "b");
    // From .../x/z/w/b.mp3 the search root is .../x, where y/b.mp3 is found.
    EXPECT_EQ(find_moved_file(home() / "x" / "z" / "w" / "b.mp3"), home() / "x" / "y" / "b.mp3");

    const fs::path target = sets / "New Set" / "deep" / "a.mp3";
    const auto id = add_row(former, beatgrid_blob(120.0, 5), "BeatGrid-2.0", 120.0);
    const auto other = add_row(sets / "Third" / "a.mp3");
    // The new location already has a row of its own, so nothing changes and the old location row
    // stays.
    EXPECT_FALSE(relocate_track(former, sets / "Third" / "a.mp3", log));
    EXPECT_TRUE(logged("Not repaired — the new location is already a row in Mixxx: a.mp3"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM track_locations WHERE location = ?", {former.string()}),
              1);

    // The track_locations row is rewritten in place. Its filesize becomes 5, the length of
    // 'moved', and this one write makes the one backup.
    ASSERT_TRUE(relocate_track(former, target, log));
    const auto row = db().query_one(
        "SELECT t.location, t.filename, t.directory, t.filesize FROM library l JOIN "
        "track_locations t ON t.id = l.location WHERE l.id = ?",
        {id});
    EXPECT_EQ(as_text((*row)[0]), target.string());
    EXPECT_EQ(as_text((*row)[2]), target.parent_path().string());
    EXPECT_EQ(as_int((*row)[3]), 5);
    EXPECT_NE(id, other);
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_FALSE(relocate_track(former, home() / "nowhere.mp3", log));
}

}  // namespace
