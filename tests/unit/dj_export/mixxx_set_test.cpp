/*
 * Runs export_dj, export_traktor and export_serato against a real library database whose playlist,
 * track and cue rows the fixture inserts directly. Each test creates files in set_dir, registers
 * them with add, runs an export, and then checks the log lines the fixture collects and the
 * written files through the Python readers. add relies on the playlist row made in the
 * constructor, because every track is appended to that playlist at the next position.
 */
#include <gtest/gtest.h>

#include "djcore/beats/blob.hpp"
#include "djcore/dj_export/export.hpp"
#include "djcore/tags/geob.hpp"
#include "unit/dj_export/export_support.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"

using namespace djcore::dj_export;
using korvel_test::dj_export::attr;
using korvel_test::dj_export::parse_xml;
using korvel_test::dj_export::read_geobs;
namespace fs = std::filesystem;

namespace {

// The fields follow the cues table's columns in insert order. In these rows, type 1 becomes a cue
// and type 4 with a length becomes a loop in the output.
struct Cue {
    int type;
    std::int64_t position, length, hotcue, color;
    std::string label;
};

}  // namespace

// A set read from a real Mixxx 2.3.3 database with rows put in by hand.
class ExportMixxxSet : public korvel_test::mixxx::MixxxTest {
  protected:
    ExportMixxxSet() {
        auto c = db();
        c.execute("INSERT INTO Playlists (name, position, hidden) VALUES (?, 1, 0)",
                  {std::string("Friday Set")});
        // The new playlist's row id is kept so that add can link each track to it.
        playlist_ = c.last_insert_rowid();
    }
    fs::path set_dir() const { return home() / "Music" / "Friday Set"; }

    std::int64_t add(const fs::path& path, bool grid, std::vector<Cue> cues = {}) {
        // With a grid, the blob's first beat of 22050 shows up as 0.500 s in the output, so the
        // blob counts frames at the 44100 Hz rate given here. Without a grid, the beat fields stay
        // empty.
        const auto id = grid ? add_row(path, djcore::beats::beatgrid_blob(125.0, 22050),
                                       "BeatGrid-2.0", 125.0, std::int64_t{44100})
                             : add_row(path, {}, "", 0.0, std::int64_t{44100});
        auto c = db();
        // Every track gets the same artist, duration and key, so tests only need to vary the file,
        // the grid and the cues.
        c.execute("UPDATE library SET artist = ?, duration = ?, key = ? WHERE id = ?",
                  {std::string("Art & Co"), 180.0, std::string("8A"), id});
        for (const auto& q : cues) {
            c.execute(
                "INSERT INTO cues (track_id, type, position, length, hotcue, color, label) VALUES "
                "(?, ?, ?, ?, ?, ?, ?)",
                {id, std::int64_t{q.type}, q.position, q.length, q.hotcue, q.color, q.label});
        }
        // Tracks take positions 1, 2, … in the order add is called, and the exports list them in
        // that order.
        c.execute("INSERT INTO PlaylistTracks (playlist_id, track_id, position) VALUES (?, ?, ?)",
                  {playlist_, id, ++position_});
        return id;
    }

  private:
    std::int64_t playlist_ = 0;
    std::int64_t position_ = 0;
};

TEST_F(ExportMixxxSet, AllThreeFormatsFromOnePlaylist) {
    fs::create_directories(set_dir());
    const fs::path a = set_dir() / "01 Caf\xC3\xA9 mix.mp3";
    const fs::path b = set_dir() / "02 plain.mp3";
    const fs::path flac = set_dir() / "03 lossless.flac";
    const fs::path stem = set_dir() / "stems" / "04 x.stem.mp4";
    korvel_test::make_tone(a);
    korvel_test::make_tone(b);
    korvel_test::make_tone(flac);
    // The stem file holds no audio, but it still counts as one of the four tracks in the XML
    // exports.
    korvel_test::write_text(stem, "not really a stem");
    // Positions in stereo samples at 44100 Hz: 88200 is 1 s.
    add(a, true, {{1, 88200, 0, 0, 0xFF0000, "Drop"}, {4, 176400, 88200, -1, 0x00FF00, ""}});
    // The cue at 44100 samples sits at 0.5 s in hot cue slot 3, which the NML output names "Cue
    // 4".
    add(b, false, {{1, 44100, 0, 3, 0, ""}});
    // The FLAC has a grid but is not an mp3, so it is one of the two files that export skips for
    // the GEOB tags.
    add(flac, true);
    add(stem, true);

    export_dj("Friday Set", set_dir(), {}, log);
    EXPECT_EQ(lines.front(), "\nExporting beatgrid + hotcues/loops…");
    EXPECT_TRUE(logged("rekordbox-export: 4 tracks -> " + (set_dir() / "rekordbox.xml").string()));
    EXPECT_TRUE(logged("Traktor-export: 4 tracks -> " + (set_dir() / "traktor.nml").string()));
    // Two mp3s are tagged; the FLAC and the stem make up the two skipped.
    EXPECT_EQ(lines.back(), "Serato export: 2 mp3s tagged, 2 skipped (not mp3/no file)");

    const auto rb = parse_xml(set_dir() / "rekordbox.xml");
    const auto& tracks = rb["children"][1]["children"];
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(attr(tracks[0], "Location"), "file://localhost" + home().string() +
                                               "/Music/Friday%20Set/01%20Caf%C3%A9%20mix.mp3");
    EXPECT_EQ(attr(tracks[0], "Artist"), "Art & Co");
    // Child 0 is the TEMPO from the grid: 22050 / 44100 gives 0.500 s. Child 2 is the loop, ending
    // at (176400 + 88200) / 88200 = 3.000 s.
    EXPECT_EQ(attr(tracks[0]["children"][0], "Inizio"), "0.500");
    EXPECT_EQ(attr(tracks[0]["children"][0], "Bpm"), "125.00");
    EXPECT_EQ(attr(tracks[0]["children"][2], "End"), "3.000");
    EXPECT_EQ(tracks[1]["children"].size(), 1u);  // no grid: the cue only
    EXPECT_EQ(attr(tracks[3], "Kind"), "MP4 File");

    const auto nml = parse_xml(set_dir() / "traktor.nml");
    const auto& entries = nml["children"][1]["children"];
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(attr(entries[0]["children"][0], "FILE"), "01 Caf\xC3\xA9 mix.mp3");
    // Child 3 is the first CUE_V2, after LOCATION, INFO and TEMPO, and it carries the grid's first
    // beat.
    EXPECT_EQ(attr(entries[0]["children"][3], "NAME"), "Beatmarker");
    // NML times are in milliseconds, so the 0.5 s beat is 500 and the loop's 88200 samples are
    // 1000.
    EXPECT_EQ(attr(entries[0]["children"][3], "START"), "500.000000");
    EXPECT_EQ(attr(entries[0]["children"][5], "LEN"), "1000.000000");
    EXPECT_EQ(attr(entries[1]["children"].back(), "NAME"), "Cue 4");

    const auto geobs = read_geobs(a);
    EXPECT_EQ(geobs["version"], 4);
    ASSERT_EQ(geobs["frames"].size(), 2u);
    EXPECT_EQ(geobs["frames"][0]["desc"], "Serato BeatGrid");
    // These are the same bytes that _serato_beatgrid_blob gives for 0.5 s at 125 bpm.
    EXPECT_EQ(geobs["frames"][0]["data_hex"],
              "0100"
              "00000001"
              "3f000000"
              "42fa0000"
              "00");
    EXPECT_EQ(geobs["frames"][0]["mime"], "application/octet-stream");
    // Encoding 0 and the octet-stream MIME type are checked on the beat-grid frame only.
    EXPECT_EQ(geobs["frames"][0]["encoding"], 0);
    EXPECT_EQ(geobs["frames"][1]["desc"], "Serato Markers2");
    // Without a grid only the markers go in.
    const auto plain = read_geobs(b);
    ASSERT_EQ(plain["frames"].size(), 1u);
    EXPECT_EQ(plain["frames"][0]["desc"], "Serato Markers2");
}

TEST_F(ExportMixxxSet, SeratoRerunLeavesOneFrameOfEachKindAndKeepsOtherObjects) {
    fs::create_directories(set_dir());
    // The upper-case ending still counts as an mp3, as the tagged count of 1 shows.
    const fs::path a = set_dir() / "a.MP3";
    korvel_test::make_tone(a);
    // Two frames exist before the export: one with a description the export does not write, and
    // one from elsewhere that must survive.
    ASSERT_TRUE(djcore::tags::write_geob(a, "Serato Overview", "old"));
    ASSERT_TRUE(djcore::tags::write_geob(a, "Other Program", "keep"));
    add(a, true, {{1, 0, 0, 0, 0, ""}});

    EXPECT_EQ(export_serato("Friday Set", log), 1);
    // A second run again reports one file and must not add duplicate frames.
    EXPECT_EQ(export_serato("Friday Set", log), 1);
    std::vector<std::string> descs;
    const auto geobs = read_geobs(a);
    for (const auto& f : geobs["frames"]) descs.push_back(f["desc"]);
    std::sort(descs.begin(), descs.end());
    // The old "Serato Overview" frame is gone after the export, and "Other Program" is still
    // there.
    EXPECT_EQ(descs,
              (std::vector<std::string>{"Other Program", "Serato BeatGrid", "Serato Markers2"}));
    // When nothing is skipped, the summary has no skipped part.
    EXPECT_EQ(lines.back(), "Serato export: 1 mp3s tagged");
}

TEST_F(ExportMixxxSet, SeratoFailureOnOneFileIsLoggedAndCounted) {
    fs::create_directories(set_dir());
    // FLAC content behind an .mp3 name has no ID3 tag to carry the frames.
    const fs::path fake = set_dir() / "fake.mp3";
    // The file is made as FLAC and then renamed, so its content and its name disagree.
    korvel_test::make_tone(set_dir() / "fake.flac");
    fs::rename(set_dir() / "fake.flac", fake);
    const fs::path good = set_dir() / "good.mp3";
    korvel_test::make_tone(good);
    add(fake, true);
    add(good, true);
    EXPECT_EQ(export_serato("Friday Set", log), 1);
    // Only the prefix is checked, since the reason in parentheses comes from the tag writer.
    EXPECT_TRUE(logged("  Serato tag failed: fake.mp3 ("));
    EXPECT_EQ(lines.back(), "Serato export: 1 mp3s tagged, 1 skipped (not mp3/no file)");
}

TEST_F(ExportMixxxSet, UnknownPlaylistStopsAfterTheFirstRead) {
    // With no such playlist, export_dj logs the header and one skip line and creates no set
    // folder.
    export_dj("No Such Set", set_dir(), {}, log);
    EXPECT_EQ(lines, (std::vector<std::string>{"\nExporting beatgrid + hotcues/loops…",
                                               "Export skipped: no analyzed data for this set in "
                                               "Mixxx (run beatgrid + cues first)."}));
    EXPECT_FALSE(fs::exists(set_dir()));
    lines.clear();
    // Called on their own, the Traktor export returns no path and the Serato export counts zero,
    // and each logs its own "no tracks" line.
    EXPECT_EQ(export_traktor("No Such Set", set_dir(), log), std::nullopt);
    EXPECT_EQ(export_serato("No Such Set", log), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"Traktor export: no tracks with data found.",
                                               "Serato export: no tracks with data found."}));
}
