// Set folders as Mixxx playlists, keys, comments and the export records, on a copy of the
// database Mixxx 2.3.3 made.

#include <gtest/gtest.h>

#include <thread>

#include "djcore/beats/beats.hpp"
#include "djcore/common/musical_keys.hpp"
#include "djcore/mixxxdb/mixxxdb.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::mixxxdb;
using namespace djcore::sqlite;
using korvel_test::write_text;
using korvel_test::mixxx::MixxxTest;

// Works in the set folder My Set, whose name becomes the playlist name; entries lists a playlist's
// file names in playlist order.
class MixxxPlaylists : public MixxxTest {
  protected:
    fs::path set_dir() const { return home() / "Music" / "My Set"; }
    fs::path touch(const std::string& name) const {
        write_text(set_dir() / name, "audio " + name);
        return set_dir() / name;
    }
    std::vector<std::string> entries(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& r : db().query(
                 "SELECT t.filename FROM PlaylistTracks pt JOIN Playlists p ON p.id = "
                 "pt.playlist_id JOIN library l ON l.id = pt.track_id JOIN track_locations t ON "
                 "t.id = l.location WHERE p.name = ? ORDER BY pt.position",
                 {name})) {
            out.push_back(*as_text(r[0]));
        }
        return out;
    }
};

// Key ids run chromatically from C: major is 1–12 and minor is 13–24, so Am = 13 + 9 = 22 and E♯
// reads as F = 6. Spacing, lowercase, flat and sharp signs and maj/min suffixes are accepted;
// unknown names give 0.
TEST(MixxxKeys, KeyNumbersAndCamelot) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0},          {"H", 0},         {"Xm", 0},   {"C", 1},    {"F#m", 19},
        {"Bb", 11},       {"Am", 22},       {"Cmaj", 1}, {"C#m", 14}, {"Db", 2},
        {"B\u266Dm", 23}, {" e\u266F ", 6}, {"Cb", 12},  {"Amin", 22}};
    for (const auto& [key, id] : cases) EXPECT_EQ(_key_to_id(key), id) << key;
    // A Camelot code is read only from a leading 'bpm - code -' prefix; a code at the end of the
    // name is ignored.
    EXPECT_EQ(_camelot_from_name("/x/124 - 8A - Title.mp3"), "8A");
    EXPECT_EQ(_camelot_from_name("  98-12B -Title.mp3"), "12B");
    EXPECT_EQ(_camelot_from_name("Title - 8A.mp3"), std::nullopt);
    EXPECT_EQ(djcore::camelot_key("11A"), "F#m");
    EXPECT_EQ(djcore::camelot_key("6B"), "A#");
    // Every Camelot code maps to a key whose id lies in the minor range exactly when the code ends
    // in A.
    for (const auto& codes : {djcore::CAMELOT_MAJOR, djcore::CAMELOT_MINOR}) {
        for (const std::string code : codes) {
            const int id = _key_to_id(*djcore::camelot_key(code));
            EXPECT_EQ(id > 12, code.back() == 'A') << code;
        }
    }
}

TEST_F(MixxxPlaylists, DjOrderFromNewestOrderPlaylistWithFallbacks) {
    const auto a = touch("a.mp3"), b = touch("b.mp3"), c = touch("c.flac");
    // Folder listing when no playlist names an existing file.
    EXPECT_EQ(_ordered_files(set_dir()), (std::vector<fs::path>{a, b, c}));
    // playlist.m3u8 mixes a bare name, a blank line and an absolute path. The sleeps give each
    // later playlist a newer modification time.
    write_text(set_dir() / "playlist.m3u8", "#EXTM3U\nb.mp3\n\n" + a.string() + "\n");
    write_text(set_dir() / "old order.m3u8", "c.flac\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The newest order playlist names only gone files: the download list decides.
    write_text(set_dir() / "My Set.m3u8", "gone.wav\n# comment\n");
    // Only b and a are returned; c, which the chosen playlist leaves out, is not appended.
    EXPECT_EQ(_ordered_files(set_dir()), (std::vector<fs::path>{b, a}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A re-encoded track is found under another audio ending.
    write_text(set_dir() / "My Set 2.m3u8", "  c.mp3  \nb.wav\n");
    // After trimming, c.mp3 matches c.flac and b.wav matches b.mp3. a, absent from this list, is
    // dropped.
    EXPECT_EQ(_ordered_files(set_dir()), (std::vector<fs::path>{c, b}));
}

TEST_F(MixxxPlaylists, RebuildKeepsOnePlaylistAtItsPlace) {
    touch("a.mp3");
    touch("b.mp3");
    ASSERT_EQ(add_to_mixxx(set_dir(), std::nullopt, log), "My Set");
    EXPECT_TRUE(logged("Mixxx-playlist 'My Set' aangemaakt (2 tracks)."));
    // Mixxx's own two hidden playlists sit at 1 and 2.
    EXPECT_EQ(scalar("SELECT position FROM Playlists WHERE name = 'My Set'"), 3);
    // Old dates let the rebuild show that it keeps date_created but refreshes date_modified.
    db().execute(
        "UPDATE Playlists SET date_modified = '2000-01-01T00:00:00', date_created = "
        "'2000-01-01T00:00:00' WHERE name = 'My Set'");

    fs::remove(set_dir() / "a.mp3");
    touch("c.mp3");
    const auto extra = home() / "Other" / "Zed.mp3";
    write_text(extra, "x");
    // The extras list Zed twice, plus b, which the folder already holds. Each enters once, after
    // the folder's b and c.
    ASSERT_EQ(add_to_mixxx(set_dir(), std::nullopt, log, {extra, extra, set_dir() / "b.mp3"}),
              "My Set");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Playlists WHERE name = 'My Set'"), 1);
    EXPECT_EQ(scalar("SELECT position FROM Playlists WHERE name = 'My Set'"), 3);
    auto row = db().query_one(
        "SELECT date_created, date_modified, hidden, locked FROM Playlists WHERE name = 'My Set'");
    EXPECT_EQ(as_text((*row)[0]), "2000-01-01T00:00:00");
    const std::string modified = *as_text((*row)[1]);
    EXPECT_NE(modified, "2000-01-01T00:00:00");
    // date_modified is written as YYYY-MM-DDTHH:MM:SS: 19 characters with T at index 10.
    EXPECT_EQ(modified.size(), 19u);
    EXPECT_EQ(modified[10], 'T');
    EXPECT_EQ(entries("My Set"), (std::vector<std::string>{"b.mp3", "c.mp3", "Zed.mp3"}));
    EXPECT_TRUE(logged("NOTE: 1 track(s) are not in the order playlist"));
    EXPECT_EQ(list_mixxx_playlists(), (std::vector<PlaylistInfo>{{"My Set", 3}}));
    EXPECT_EQ(playlist_track_count("My Set"), 3);
    // Hidden playlists are neither listed nor touched.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Playlists WHERE hidden != 0"), 2);
}

TEST_F(MixxxPlaylists, EnteringFilesAndPlaylistNames) {
    const auto a = touch("a.MP3");
    const auto id = add_row(a);
    db().execute("UPDATE library SET mixxx_deleted = 1 WHERE id = ?", {id});
    auto c = db();
    // An existing row is reused by location, and its mixxx_deleted flag is cleared.
    EXPECT_EQ(_ensure_library_track(c, a), id);
    EXPECT_EQ(scalar("SELECT mixxx_deleted FROM library WHERE id = ?", {id}), 0);
    const auto b = touch("b.Flac");
    // A new row takes the file stem as title, the lowercased extension as filetype, header_parsed
    // 0, and the real size and directory.
    const auto new_id = _ensure_library_track(c, b);
    const auto row = c.query_one(
        "SELECT l.title, l.filetype, l.header_parsed, t.filesize, t.directory FROM library l "
        "JOIN track_locations t ON t.id = l.location WHERE l.id = ?",
        {new_id});
    EXPECT_EQ(as_text((*row)[0]), "b");
    EXPECT_EQ(as_text((*row)[1]), "flac");
    EXPECT_EQ(as_int((*row)[2]), 0);
    EXPECT_EQ(as_int((*row)[3]), static_cast<std::int64_t>(fs::file_size(b)));
    EXPECT_EQ(as_text((*row)[4]), set_dir().string());
    EXPECT_THROW(_ensure_library_track(c, set_dir() / "missing.mp3"), fs::filesystem_error);

    const std::string long_name = std::string(30, 'x') + "/" + std::string(29, 'y');
    // The slash becomes an underscore and the result is cut to 48 characters: 30 + 1 + 17.
    const std::string name = set_playlist_name(set_dir(), long_name);
    EXPECT_EQ(name, std::string(30, 'x') + "_" + std::string(17, 'y'));
    // The colon becomes an underscore, and the trailing slash still yields the folder's name.
    EXPECT_EQ(set_playlist_name(home() / "Set: One/", std::nullopt), "Set_ One");
}

TEST_F(MixxxPlaylists, MissingDatabaseAndPlaylist) {
    // An unknown playlist gives an empty list and a log line rather than an exception.
    EXPECT_EQ(playlist_audio_files("Nope", log), std::vector<fs::path>{});
    EXPECT_TRUE(logged("Mixxx playlist 'Nope' not found."));
    // The hidden Auto DJ playlist is never read as a set.
    EXPECT_TRUE(playlist_stem_files("Auto DJ", log).empty());
    EXPECT_TRUE(logged("Mixxx playlist 'Auto DJ' not found."));
    // With the database gone, each call below returns empty, nullopt or 0 with a log line, and
    // none of them creates the file again.
    fs::remove(db_path());
    lines.clear();
    touch("a.mp3");
    EXPECT_TRUE(list_mixxx_playlists().empty());
    EXPECT_EQ(add_to_mixxx(set_dir(), std::nullopt, log), std::nullopt);
    EXPECT_TRUE(logged("Mixxx library not found — playlist skipped"));
    EXPECT_TRUE(playlist_audio_files("x", log).empty());
    EXPECT_TRUE(logged("Mixxx library not found."));
    EXPECT_EQ(playlist_track_count("x"), 0);
    EXPECT_TRUE(_read_set_for_export("x", log).empty());
    EXPECT_FALSE(fs::exists(db_path()));
}

TEST_F(MixxxPlaylists, FilesOfAPlaylistSplitIntoAudioAndStems) {
    const auto a = touch("a.mp3");
    const auto stem = touch("stems/a.stem.mp4");
    add_to_mixxx(set_dir(), std::nullopt, log, {stem, home() / "gone.mp3"});
    const auto b = touch("b.mp3");
    // The stem enters as an extra. This second run adds b, which is then deleted from disk.
    add_to_mixxx(set_dir(), std::nullopt, log, {stem});
    fs::remove(b);
    lines.clear();
    // Of a, the stem and b, only a is returned: the stem is reported as already a stem version and
    // b as missing.
    EXPECT_EQ(playlist_audio_files("My Set", log), std::vector<fs::path>{a});
    EXPECT_TRUE(logged("1 track(s) are already a stem version — skipping those."));
    EXPECT_TRUE(logged("NOTE: 1 track(s) not found on disk — skipped."));
    EXPECT_EQ(playlist_stem_files("My Set", log), std::vector<fs::path>{stem});
}

TEST_F(MixxxPlaylists, ExportRecordsInPlaylistOrder) {
    const auto a = touch("a.mp3"), b = touch("b.mp3");
    // a's grid says 125 BPM with its first beat at frame 22050, while its bpm column says 124; no
    // samplerate is given.
    const auto ida = add_row(a, djcore::beats::beatgrid_blob(125.0, 22050), "BeatGrid-2.0", 124.0);
    const auto idb = add_row(b, djcore::beats::beatgrid_blob(0.0, 0), "BeatMap-2.0", 0.0, 48000);
    db().execute(
        "UPDATE library SET title = NULL, artist = 'Art', duration = 201.5, key = 'Am' "
        "WHERE id = ?",
        {ida});
    // Cue positions count two samples per frame at 44100 Hz, so 88200 is 1.0 s, 176400 is 2.0 s
    // and a length of 44100 is 0.5 s.
    add_cue(ida, djcore::beats::CUE_LOOP, 88200, 0, 2);
    add_cue(ida, djcore::beats::CUE_HOTCUE, -2);
    add_cue(ida, djcore::beats::CUE_HOTCUE, 44100, 0, 0);
    add_cue(ida, djcore::beats::CUE_LOOP, 176400, 44100, 1);
    add_cue(ida, 2, 10);  // neither hot cue nor loop
    write_text(set_dir() / "order.m3u8", "b.mp3\na.mp3\n");
    add_to_mixxx(set_dir(), std::nullopt, log);

    const auto tracks = _read_set_for_export("My Set", log);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].location, b.string());
    // b's BeatMap row with bpm 0 exports no first beat and keeps its own 48000 Hz.
    EXPECT_EQ(tracks[0].bpm, 0.0);
    EXPECT_EQ(tracks[0].samplerate, 48000);
    EXPECT_EQ(tracks[0].first_beat_sec, std::nullopt);
    EXPECT_EQ(tracks[0].title, "b");  // the title the row was given on entry
    (void)idb;

    const auto& t = tracks[1];
    // The row's title was set to NULL above, yet the record reads 'a'.
    EXPECT_EQ(t.title, "a");
    EXPECT_EQ(t.artist, "Art");
    // The tempo comes from the grid blob, not from the 124 in the bpm column. Frame 22050 at the
    // default 44100 Hz is 0.5 s.
    EXPECT_EQ(t.bpm, 125.0);
    EXPECT_EQ(t.samplerate, 44100);  // NULL in the row
    EXPECT_EQ(t.duration, 201.5);
    EXPECT_EQ(t.key, "Am");
    EXPECT_EQ(t.first_beat_sec, 0.5);
    // Marks come sorted by time, with loops flagged true: the hot cue at 0.5 s, the open loop at
    // 1.0 s and the loop from 2.0 to 2.5 s. The hot cue at -2 and the type-2 cue are dropped.
    const std::vector<MarkRecord> want = {
        {false, 0.5, std::nullopt, 0, 4294901760LL, ""},
        {true, 1.0, std::nullopt, 2, 4294901760LL, ""},
        {true, 2.0, 2.5, 1, 4294901760LL, ""},
    };
    EXPECT_EQ(t.marks, want);
}

TEST_F(MixxxPlaylists, CommentBlocksAndFailedWritesCommitNothing) {
    const auto a = touch("a.mp3");
    const auto id = add_row(a);
    db().execute("UPDATE library SET comment = 'own words' WHERE id = ?", {id});
    const std::string block = std::string(djcore::tags::SAMPLES_MARKER) + " X - Y";
    // The first call joins the block to the existing comment with a spaced middle dot and stores
    // 'original' in grouping. The second call neither repeats the block nor clears grouping.
    EXPECT_TRUE(set_mixxx_comment(a, block, std::string("original"), log));
    EXPECT_TRUE(set_mixxx_comment(a, block, std::nullopt, log));
    const auto row = db().query_one("SELECT comment, grouping FROM library WHERE id = ?", {id});
    EXPECT_EQ(as_text((*row)[0]), "own words  \u00B7  " + block);
    EXPECT_EQ(as_text((*row)[1]), "original");
    EXPECT_FALSE(set_mixxx_comment(set_dir() / "other.mp3", block, std::nullopt, log));

    // A failure after the library rows were written leaves no trace of them.
    db().exec_script(
        "CREATE TRIGGER boom BEFORE INSERT ON PlaylistTracks "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    touch("b.mp3");
    // One track_locations row remains, a's, so b's insert was rolled back together with the
    // playlist.
    EXPECT_THROW(add_to_mixxx(set_dir(), std::nullopt, log), djcore::sqlite::Error);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM track_locations"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Playlists WHERE name = 'My Set'"), 0);
}

TEST_F(MixxxPlaylists, AReadScopeSeesOneStateOfTheLibrary) {
    add_row(touch("a.mp3"));
    // with_mixxx_read hands the callback one connection; its two counts must agree even though
    // another connection tries to insert between them.
    const auto [before, after] = with_mixxx_read([&](Connection& reader) {
        const auto first = *as_int((*reader.query_one("SELECT COUNT(*) FROM library"))[0]);
        // Mixxx commits between two reads of one export (or waits for it, as SQLite decides).
        try {
            // A 0.1 s busy timeout keeps the writer from waiting long. If it fails with a busy
            // error, the check still holds.
            auto writer = Connection::open(db_path(), {.busy_timeout_s = 0.1});
            writer.execute("INSERT INTO library (artist) VALUES ('in between')");
        } catch (const djcore::sqlite::Error&) {
        }
        const auto second = *as_int((*reader.query_one("SELECT COUNT(*) FROM library"))[0]);
        return std::pair{first, second};
    });
    EXPECT_EQ(before, after);
}

}  // namespace
