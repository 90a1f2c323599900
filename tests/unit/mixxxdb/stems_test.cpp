// Stem files and club edits as rows of their own: grid and cues carried over (rescaled to the
// stem's rate), the playlist repointed, originals hidden, and the club playlist.

#include <gtest/gtest.h>

#include "djcore/beats/beats.hpp"
#include "djcore/mixxxdb/mixxxdb.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::mixxxdb;
using namespace djcore::sqlite;
using djcore::beats::beatgrid_blob;
using korvel_test::make_tone;
using korvel_test::write_text;
using korvel_test::mixxx::MixxxTest;

// Works in the set folder Night Set, created up front. id_at finds a library id by file location
// (-999 if none), and playlist lists track ids in playlist order.
class MixxxStems : public MixxxTest {
  protected:
    MixxxStems() { fs::create_directories(set_dir()); }
    fs::path set_dir() const { return home() / "Music" / "Night Set"; }
    std::int64_t id_at(const fs::path& p) const {
        return scalar(
            "SELECT l.id FROM library l JOIN track_locations t ON t.id = l.location "
            "WHERE t.location = ?",
            {p.string()});
    }
    std::vector<std::int64_t> playlist(const std::string& name) const {
        std::vector<std::int64_t> out;
        for (const auto& r :
             db().query("SELECT pt.track_id FROM PlaylistTracks pt JOIN Playlists p ON p.id = "
                        "pt.playlist_id WHERE p.name = ? ORDER BY pt.position",
                        {name})) {
            out.push_back(*as_int(r[0]));
        }
        return out;
    }
};

TEST_F(MixxxStems, GridAndCuesFollowTheStemsSampleRate) {
    const fs::path stem = set_dir() / "stems" / "a.stem.mp4";
    fs::create_directories(stem.parent_path());
    // The stem row has no samplerate; the values copied below match the 44100 Hz written into this
    // file.
    make_tone(stem, 0.5, 44100);
    const auto src = add_row(set_dir() / "a.flac", beatgrid_blob(126.0, 48000), "BeatGrid-2.0",
                             126.0, std::int64_t{48000});
    add_cue(src, 1, 96000, 0, 0);
    add_cue(src, 4, 192000, 9600, 1);
    add_cue(src, 1, -1);
    const auto dst = add_row(stem);
    add_cue(dst, 1, 5);  // stale cue of the stem, replaced
    auto c = db();
    // The source is at 48000 Hz and the stem at 44100, so every position scales by 44100/48000.
    // The first beat goes 48000 → 44100, cues 96000 → 88200 and 192000 → 176400, and the loop
    // length 9600 → 8820; -1 stays.
    ASSERT_TRUE(_copy_grid_and_cues(c, src, dst, stem));
    const auto row = c.query_one(
        "SELECT beats, beats_version, bpm, samplerate, bpm_lock, header_parsed FROM library "
        "WHERE id = ?",
        {dst});
    EXPECT_EQ(as_blob((*row)[0]), beatgrid_blob(126.0, 44100));
    EXPECT_EQ(as_text((*row)[1]), "BeatGrid-2.0");
    EXPECT_EQ(as_double((*row)[2]), 126.0);
    EXPECT_EQ(as_int((*row)[3]), 44100);
    EXPECT_EQ(as_int((*row)[4]), 1);
    EXPECT_EQ(as_int((*row)[5]), 0);
    // The stale cue at 5 is gone, replaced by the source's three.
    EXPECT_EQ(cue_positions(dst), (std::vector<std::int64_t>{88200, 176400, -1}));
    EXPECT_EQ(scalar("SELECT length FROM cues WHERE track_id = ? AND type = 4", {dst}), 8820);
    const auto none = add_row(set_dir() / "nogrid.mp3");
    // A source with no grid copies nothing and returns false.
    EXPECT_FALSE(_copy_grid_and_cues(c, none, dst, stem));
}

TEST_F(MixxxStems, ResyncRebuildsSetStemsAndClub) {
    for (const char* n : {"a.mp3", "b.mp3"}) make_tone(set_dir() / n, 0.3);
    const fs::path stem = set_dir() / "stems" / "a.stem.mp4";
    const fs::path club = set_dir() / "club" / "a (club).stem.mp4";
    fs::create_directories(stem.parent_path());
    fs::create_directories(club.parent_path());
    make_tone(stem, 0.3);
    make_tone(club, 0.3);
    write_text(set_dir() / "Night Set.m3u8", "b.mp3\na.mp3\n");
    const auto a = add_row(set_dir() / "a.mp3", beatgrid_blob(124.0, 100), "BeatGrid-2.0", 124.0,
                           std::int64_t{44100});
    add_cue(a, 1, 400, 0, 0);
    db().execute("UPDATE library SET key = 'Am', key_id = 22, artist = 'Art' WHERE id = ?", {a});

    // One resync builds the set playlist in m3u8 order with a replaced by its stem, and hides a
    // and marks it with STEM_COLOR. It also adds a club playlist holding the club edit. Both new
    // rows get a's grid and cue.
    ASSERT_EQ(resync_playlist(set_dir(), std::nullopt, log), "Night Set");
    const auto b = id_at(set_dir() / "b.mp3");
    const auto s = id_at(stem);
    const auto k = id_at(club);
    EXPECT_EQ(playlist("Night Set"), (std::vector<std::int64_t>{b, s}));
    EXPECT_EQ(playlist("Night Set club"), std::vector<std::int64_t>{k});
    EXPECT_EQ(scalar("SELECT mixxx_deleted FROM library WHERE id = ?", {a}), 1);
    EXPECT_EQ(scalar("SELECT color FROM library WHERE id = ?", {a}), STEM_COLOR);
    EXPECT_EQ(scalar("SELECT mixxx_deleted FROM library WHERE id = ?", {b}), 0);
    for (const auto id : {s, k}) {
        EXPECT_EQ(*as_blob((*db().query_one("SELECT beats FROM library WHERE id = ?", {id}))[0]),
                  beatgrid_blob(124.0, 100));
        EXPECT_EQ(cue_positions(id), std::vector<std::int64_t>{400});
    }
    const auto meta = db().query_one(
        "SELECT title, key, key_id, coverart_location FROM library WHERE id = ?", {k});
    // A new row is titled after its file until Mixxx reads the tags.
    EXPECT_EQ(as_text((*meta)[0]), "a.stem (club)");
    EXPECT_EQ(as_text((*meta)[3]), "");
    EXPECT_TRUE(logged("1 tracks in playlist 'Night Set' now point to their stem version."));
    EXPECT_TRUE(logged("Mixxx-playlist 'Night Set club' aangemaakt (1 club-tracks)."));
    EXPECT_TRUE(logged("Playlist 'Night Set' is back in the exact set order (2 tracks)."));

    // A second run keeps one playlist each, the stem's own grid and the DJ's edits of the club
    // edit's grid and cues, and the club edit takes the stem's metadata.
    db().execute(
        "UPDATE library SET beats = ?, artist = 'Art2', key = 'Am', key_id = 22, "
        "color = 5 WHERE id = ?",
        {beatgrid_blob(62.0, 100), s});
    db().execute("UPDATE library SET beats = ? WHERE id = ?", {beatgrid_blob(125.0, 300), k});
    add_cue(k, 1, 9000, 0, 1);
    ASSERT_EQ(resync_playlist(set_dir(), std::nullopt, log), "Night Set");
    EXPECT_EQ(playlist("Night Set"), (std::vector<std::int64_t>{b, s}));
    // LIKE 'Night Set%' counts the set and club playlists: still exactly two.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Playlists WHERE name LIKE 'Night Set%'"), 2);
    EXPECT_EQ(*as_blob((*db().query_one("SELECT beats FROM library WHERE id = ?", {s}))[0]),
              beatgrid_blob(62.0, 100));
    const auto club_meta =
        db().query_one("SELECT artist, key, key_id, color FROM library WHERE id = ?", {k});
    EXPECT_EQ(as_text((*club_meta)[0]), "Art2");
    EXPECT_EQ(as_text((*club_meta)[1]), "Am");
    EXPECT_EQ(as_int((*club_meta)[2]), 22);
    EXPECT_EQ(as_int((*club_meta)[3]), 5);
    EXPECT_EQ(*as_blob((*db().query_one("SELECT beats FROM library WHERE id = ?", {k}))[0]),
              beatgrid_blob(125.0, 300));
    // The club row keeps its own cue at 9000 next to the 400 copied in the first run.
    EXPECT_EQ(cue_positions(k), (std::vector<std::int64_t>{400, 9000}));
    // The club playlist taken from a set playlist that already holds club edits.
    db().execute("UPDATE PlaylistTracks SET track_id = ? WHERE track_id = ?", {k, s});
    // The set playlist now points at the club edit instead of the stem. add_club_to_mixxx still
    // finds it and returns 1 without adding a second entry.
    EXPECT_EQ(add_club_to_mixxx(std::nullopt, "Night Set", log), 1);
    EXPECT_EQ(playlist("Night Set club"), std::vector<std::int64_t>{k});

    start_mixxx();
    // Deleting by track id removes k from both playlists. With Mixxx running the club playlist is
    // not rebuilt, so it stays empty.
    db().execute("DELETE FROM PlaylistTracks WHERE track_id = ?", {k});
    EXPECT_EQ(add_club_to_mixxx(std::nullopt, "Night Set", log), 0);
    EXPECT_TRUE(logged("Mixxx is still running — close Mixxx first and try again."));
    EXPECT_TRUE(playlist("Night Set club").empty());
}

TEST_F(MixxxStems, ClubPlaylistNameIsAlwaysItsOwn) {
    const std::string full(48, 'n');
    EXPECT_EQ(club_playlist_name("Night Set"), "Night Set club");
    // 48 n's are cut to 43 to leave room for ' club', ending at 48 characters.
    EXPECT_EQ(club_playlist_name(full), std::string(43, 'n') + " club");
    EXPECT_EQ(club_playlist_name(std::string(46, 'n')), std::string(43, 'n') + " club");
    const std::string ends_in_club = std::string(43, 'n') + " club";
    // Cutting this 48-character name to 43 and adding ' club' would give the input back, so one
    // more character goes.
    EXPECT_EQ(club_playlist_name(ends_in_club), std::string(42, 'n') + " club");
    // Cutting to 43 leaves a trailing space, which is dropped before ' club'.
    EXPECT_EQ(club_playlist_name(std::string(42, 'n') + " " + "xxxxx"),
              std::string(42, 'n') + " club");
    // With a folder but no set playlist, the club step logs and returns 0.
    EXPECT_EQ(add_club_to_mixxx(set_dir(), std::nullopt, log), 0);
    EXPECT_TRUE(logged("Set playlist 'Night Set' not found — club playlist skipped."));
}

TEST_F(MixxxStems, MissingPiecesAreLoggedNotRaised) {
    make_tone(set_dir() / "a.mp3", 0.2);
    // Every call below returns 0, nullopt or an empty map rather than throwing: first without a
    // stems folder, then without the playlist, then without the database.
    EXPECT_EQ(swap_playlist_to_stems(set_dir(), std::nullopt, log), 0);
    EXPECT_TRUE(logged("No stems folder found."));
    EXPECT_EQ(mark_stems_color(set_dir(), STEM_COLOR, log), 0);
    EXPECT_EQ(repair_stem_metadata(set_dir(), log), 0);
    fs::create_directories(set_dir() / "stems");
    EXPECT_EQ(swap_playlist_to_stems(set_dir(), std::nullopt, log), 0);
    EXPECT_TRUE(logged("Mixxx playlist 'Night Set' not found."));
    EXPECT_EQ(hide_originals_with_stems(set_dir(), log), 0);
    EXPECT_TRUE(logged("0 original(s) hidden"));
    fs::remove(db_path());
    EXPECT_EQ(hide_originals_with_stems(set_dir(), log), 0);
    EXPECT_TRUE(logged("Mixxx library not found — hiding skipped."));
    EXPECT_EQ(add_club_to_mixxx(set_dir(), std::nullopt, log), 0);
    EXPECT_TRUE(logged("Mixxx library not found — club playlist skipped."));
    EXPECT_EQ(resync_playlist(set_dir(), std::nullopt, log), std::nullopt);
    EXPECT_TRUE(grid_bpms({set_dir() / "a.mp3"}).empty());
}

TEST_F(MixxxStems, GridTempoPrefersTheStemRow) {
    make_tone(set_dir() / "a.mp3", 0.2);
    make_tone(set_dir() / "b.mp3", 0.2);
    fs::create_directories(set_dir() / "stems");
    make_tone(set_dir() / "stems" / "a.stem.mp4", 0.2);
    add_row(set_dir() / "a.mp3", {}, "", 126.0);
    add_row(set_dir() / "stems" / "a.stem.mp4", {}, "", 63.0);
    add_row(set_dir() / "b.mp3", {}, "", 0.0);
    // a.mp3 takes its stem row's 63 over its own 126. b's bpm of 0 leaves it out. Keys are bare
    // file names.
    const auto got = grid_bpms({set_dir() / "a.mp3", set_dir() / "b.mp3"});
    EXPECT_EQ(got, (std::map<std::string, double>{{"a.mp3", 63.0}}));
}

}  // namespace
