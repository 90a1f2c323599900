// The korvel_grid program end to end, on generated tracks and a copy of an empty Mixxx library.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "djcore/beats/beats.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/common/environment.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/process.hpp"
#include "unit/gridan/synth.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::sqlite;
using korvel_test::SynthTrack;

// Runs the built korvel_grid program with the given arguments and returns its exit code and
// captured output; every test here judges the program only through these and the files it leaves
// behind.
djcore::process::RunResult korvel_grid(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel_grid"};
    argv.insert(argv.end(), args.begin(), args.end());
    return djcore::process::_run(argv);
}

// Writes the generated track as WAV, then converts it when `out` has another ending.
void make_track(const fs::path& out, SynthTrack s, const std::vector<std::string>& codec = {}) {
    // The source WAV is written beside the target, under the target's name plus ".src.wav". For a
    // ".wav" target the samples go straight to `out` and no intermediate file is made.
    const fs::path wav = out.string() + ".src.wav";
    korvel_test::write_wav(out.extension() == ".wav" ? out : wav, korvel_test::synthesise(s),
                           s.rate);
    if (out.extension() == ".wav") return;
    // The extra codec options are inserted after the input and before the output path, so ffmpeg
    // applies them to the output; "-y" lets a rerun overwrite an existing file.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", wav.string()};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(out.string());
    const auto r = djcore::process::_run(argv);
    // The intermediate WAV is removed before the result is checked, so it is gone on failure too;
    // a failed conversion throws with ffmpeg's error text.
    fs::remove(wav);
    if (r.returncode != 0) throw std::runtime_error(r.err);
}

// Tracks made here are 24 seconds long and default to 44.1 kHz, not the 22.05 kHz that SynthTrack
// itself starts with.
SynthTrack synth_track(double bpm, double start_beat, int rate = 44100) {
    SynthTrack s;
    s.bpm = bpm;
    s.start_beat = start_beat;
    s.rate = rate;
    s.seconds = 24;
    return s;
}

// A minute at 124 BPM with a lead from bar 10 to bar 22: phrases for the cues to find.
SynthTrack phrased_track() {
    // Starting two beats into a bar at 124 BPM puts the first downbeat at (4 − 2) × 60/124 ≈ 0.968
    // s. The lead runs from bar 10, at (40 − 2) × 0.484 ≈ 18.4 s, to bar 22, at about 41.6 s.
    SynthTrack s = synth_track(124, 2);
    s.seconds = 60;
    s.lead_from_bar = 10;
    s.lead_to_bar = 22;
    return s;
}

class KorvelGrid : public korvel_test::mixxx::MixxxTest {
  protected:
    // One library row's grid as stored: the lock flag, sample rate, tempo, grid format name and
    // raw grid bytes, plus the first beat in seconds worked out from those bytes.
    struct Stored {
        std::int64_t lock, rate;
        double bpm, first_sec;
        std::string version;
        Blob blob;
    };
    // The lock column is dereferenced without a fallback, so the row must exist and have a
    // non-null bpm_lock. The other columns fall back to 0, an empty name or empty bytes.
    Stored stored(std::int64_t id) const {
        const auto r = db().query_one(
            "SELECT bpm_lock, samplerate, bpm, beats_version, beats FROM library WHERE id = ?",
            {id});
        Stored s{*as_int((*r)[0]),
                 as_int((*r)[1]).value_or(0),
                 as_double((*r)[2]).value_or(0),
                 0,
                 as_text((*r)[3]).value_or(""),
                 as_blob((*r)[4]).value_or(Blob{})};
        // first_sec stays 0 unless the bytes decode and a sample rate is stored; a first frame of
        // 24000 at 48000 Hz gives 0.5 s.
        const auto g = djcore::beats::_decode_mixxx_beats(s.blob, s.version, s.bpm);
        if (g && s.rate > 0) s.first_sec = static_cast<double>(g->first_frame) / s.rate;
        return s;
    }
    // Sets the named playlist to `ids` in the given order; the first test expects the report's
    // bracketed numbers [1] to [6] to follow that order.
    void playlist(const std::string& name, const std::vector<std::int64_t>& ids) {
        auto c = db();
        djcore::mixxxdb::replace_playlist(c, name, ids);
    }
    // Tests that write audio create this folder first; the query and refusal tests use made-up
    // paths and never touch it.
    fs::path dir() const { return home() / "set"; }
};

TEST_F(KorvelGrid, MixxxWritesGridsKeepsLockedRowsAndReportsBadTracks) {
    fs::create_directories(dir());
    // Three tracks the analysis should grid: an MP3 cut 2.5 beats into a bar, a 48 kHz FLAC, and a
    // 174 BPM WAV whose tempo lies above the 70–140 range passed below.
    const SynthTrack mp3 = synth_track(124, 2.5), flac = synth_track(128, 1, 48000),
                     fast = synth_track(174, 3);
    make_track(dir() / "a 124.mp3", mp3, {"-b:a", "192k"});
    make_track(dir() / "b 128.flac", flac);
    make_track(dir() / "c 174.wav", fast);
    // A text file with an audio ending, which should be reported as undecodable.
    std::ofstream(dir() / "d text.mp3") << "this is not audio\n";
    // Without drums only the chord pad sounds, so there is no steady beat to find.
    SynthTrack pad = synth_track(120, 0);
    pad.drums = false;
    make_track(dir() / "e pad.wav", pad);
    // A 100 BPM grid that no analysis of these tracks would produce, so a locked row left
    // untouched can be recognised byte for byte.
    const auto locked_blob = djcore::beats::beatgrid_blob(100.0, 12345);
    std::vector<std::int64_t> ids;
    for (const char* name : {"a 124.mp3", "b 128.flac", "c 174.wav", "d text.mp3", "e pad.wav"}) {
        ids.push_back(add_row(dir() / name));
    }
    // The locked row holds the 174 BPM audio but claims 100 BPM at 44.1 kHz; the lock must keep
    // that grid in spite of the mismatch.
    fs::copy_file(dir() / "c 174.wav", dir() / "f locked.wav");
    ids.push_back(
        add_row(dir() / "f locked.wav", locked_blob, "BeatGrid-2.0", 100.0, std::int64_t{44100}));
    db().execute("UPDATE library SET bpm_lock = 1 WHERE id = ?", {ids.back()});
    playlist("Friday", ids);

    const auto r =
        korvel_grid({"mixxx", "--playlist", "Friday", "--bpm-range", "70", "140", "--write"});
    // Exit code 1 here means some tracks were reported as failures while grids for the rest were
    // still written.
    EXPECT_EQ(r.returncode, 1) << r.out;
    for (const char* line : {"[1] a 124.mp3\n", "[4] d text.mp3\n    no grid: cannot be decoded",
                             "[5] e pad.wav\n    no grid: no steady beat",
                             "[6] f locked.wav\n    grid locked in Mixxx — kept"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    const struct {
        std::int64_t id;
        const SynthTrack& truth;
        double bpm;
        std::int64_t rate;
    } expected[] = {
        {ids[0], mp3, 124, 44100}, {ids[1], flac, 128, 48000}, {ids[2], fast, 87, 44100}};
    for (const auto& e : expected) {
        const Stored s = stored(e.id);
        EXPECT_EQ(s.version, "BeatGrid-2.0");
        // Writing a grid also locks it, and the rerun below depends on that.
        EXPECT_EQ(s.lock, 1);
        EXPECT_EQ(s.rate, e.rate);
        EXPECT_NEAR(s.bpm, e.bpm, 0.01);
        // The first beat only has to land on some downbeat, not the first one, so the distance is
        // taken modulo a bar. At 124 BPM a bar is 4 × 0.484 ≈ 1.935 s and the MP3's true first
        // downbeat is (4 − 2.5) × 0.484 ≈ 0.726 s, so a stored 2.661 s also passes.
        const double bar = 4 * e.truth.beat_sec();
        const double off = std::fmod(std::abs(s.first_sec - e.truth.first_downbeat_sec()), bar);
        EXPECT_LE(std::min(off, bar - off), korvel_test::GRID_TOLERANCE_SEC)
            << e.id << " first " << s.first_sec;
    }
    // An independent protobuf reader sees the 48 kHz grid's first frame and tempo.
    const Stored b = stored(ids[1]);
    // The blob is checked with protoc --decode_raw, outside the project's own decoder.
    const fs::path blob_file = home() / "blob.bin";
    djcore::write_file_atomic(blob_file, std::string(b.blob.begin(), b.blob.end()));
    const auto raw =
        djcore::process::_run({"sh", "-c", "protoc --decode_raw < \"" + blob_file.string() + "\""});
    ASSERT_EQ(raw.returncode, 0) << raw.err;
    double blob_bpm = 0;
    // The test takes the first 0x value in protoc's output as the 64-bit tempo field and
    // reinterprets its bits as a double, so the comparison with the stored bpm can be exact.
    const auto hex = raw.out.find("0x");
    ASSERT_NE(hex, std::string::npos) << raw.out;
    const std::uint64_t bits = std::stoull(raw.out.substr(hex + 2, 16), nullptr, 16);
    std::memcpy(&blob_bpm, &bits, sizeof bits);
    EXPECT_EQ(blob_bpm, b.bpm);
    // Field 2 must hold a nested field 1 equal to the first beat in 48 kHz frames; for example,
    // 0.5 s gives 24000.
    EXPECT_NE(
        raw.out.find("2 {\n  1: " + std::to_string(std::llround(b.first_sec * 48000)) + "\n}"),
        std::string::npos)
        << raw.out;
    // The locked row keeps its bytes, the unreadable file gets no grid format at all, and the
    // whole write made exactly one backup.
    EXPECT_EQ(stored(ids[5]).blob, locked_blob);
    EXPECT_EQ(stored(ids[3]).version, "");
    ASSERT_EQ(backups().size(), 1u);

    // A rerun keeps every grid now locked and reuses the fresh backup.
    const Stored before = stored(ids[0]);
    // The text file and the pad still fail on the rerun, so it exits 1 again.
    const auto again = korvel_grid({"mixxx", "--playlist", "Friday", "--write"});
    EXPECT_EQ(again.returncode, 1);
    EXPECT_EQ(stored(ids[0]).blob, before.blob);
    EXPECT_EQ(backups().size(), 1u);
}

// The four rows point at files that do not exist, so each selected track shows up as a "file not
// found" line, which the loop below collects.
TEST_F(KorvelGrid, QueryIsLiteralAndAnExactLocationWins) {
    const std::string exact = "/music/set_a/t.mp3";
    for (const char* loc : {"/music/set_a/t.mp3", "/music/setXa/t.mp3", "/copy/music/set_a/t.mp3",
                            "/music/100%/t.mp3"}) {
        add_row(loc);
    }
    // The exact path selects only itself, although it is also part of the "/copy" path. "_" and
    // "%" match only themselves, so "set_a" skips "setXa" and "set%a" selects nothing.
    const struct {
        std::string query;
        std::vector<std::string> selected;
    } cases[] = {
        {exact, {exact}},
        {"set_a", {"/copy/music/set_a/t.mp3", exact}},
        {"100%", {"/music/100%/t.mp3"}},
        {"%", {"/music/100%/t.mp3"}},
        {"set%a", {}},
    };
    for (const auto& c : cases) {
        const auto r = korvel_grid({"mixxx", "--query", c.query});
        // Every case exits 1, including the one that selects nothing.
        EXPECT_EQ(r.returncode, 1) << c.query;
        std::vector<std::string> seen;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            // The prefix is four spaces plus "file not found: ", twenty characters in all, which
            // substr(20) strips to leave the path.
            if (line.starts_with("    file not found: ")) seen.push_back(line.substr(20));
        }
        EXPECT_EQ(seen, c.selected) << c.query << "\n" << r.out;
    }
}

TEST_F(KorvelGrid, RefusesWhileMixxxRunsAndOnBadInput) {
    playlist("P", {add_row("/music/x.mp3")});
    // The database file's modification time is taken before Mixxx starts, to show that the refused
    // run did not write to it.
    const fs::path db_file = db_path();
    const auto before = fs::last_write_time(db_file);
    start_mixxx();
    const auto running = korvel_grid({"mixxx", "--playlist", "P", "--write"});
    // Exit code 2 marks a refusal: nothing is backed up and the database file is unchanged.
    EXPECT_EQ(running.returncode, 2);
    EXPECT_NE(running.out.find("Mixxx is running. Close Mixxx"), std::string::npos) << running.out;
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(fs::last_write_time(db_file), before);

    // Each of these is rejected with exit 2: an unknown playlist, --playlist together with
    // --query, an unknown loop mode, a reversed BPM range and an unknown command.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"mixxx", "--playlist", "Nope"},
          {"mixxx", "--playlist", "P", "--query", "x"},
          {"cues", "--playlist", "P", "--loop-mode", "wild"},
          {"mixxx", "--playlist", "P", "--bpm-range", "140", "70"},
          {"frobnicate"}}) {
        EXPECT_EQ(korvel_grid(args).returncode, 2) << args.back();
    }
    // With the database file gone, even a run without --write exits 2.
    fs::remove(db_file);
    EXPECT_EQ(korvel_grid({"mixxx", "--playlist", "P"}).returncode, 2);
}

TEST_F(KorvelGrid, CuesReplaceHotCuesAndLoopsOnTheGridAndFollowALockedGrid) {
    fs::create_directories(dir());
    const SynthTrack s = phrased_track();
    make_track(dir() / "t.wav", s);
    // The row starts with no grid, tempo 0 and 44.1 kHz, so the cue run has to analyse the audio
    // itself.
    const auto id = add_row(dir() / "t.wav", {}, "", 0.0, std::int64_t{44100});
    add_cue(id, 2, 1000);            // the main cue stays
    add_cue(id, 1, 5000, 0, 0);      // an old hot cue goes
    add_cue(id, 4, 7000, 88200, 5);  // an old loop goes
    // Positions must sit on downbeats of the grid within `tolerance_sec`.
    const auto check = [&](double bpm, double first_sec, double tolerance_sec) {
        // At 124 BPM and 44.1 kHz a beat is 60/124 × 44100 ≈ 21339 frames.
        const double frames_per_beat = 60.0 / bpm * 44100;
        int hot = 0, loops = 0;
        for (const auto& r : db().query("SELECT type, position, length, hotcue, label FROM cues "
                                        "WHERE track_id = ? AND type IN (1, 4) "
                                        "ORDER BY hotcue",
                                        {id})) {
            const auto type = *as_int(r[0]);
            // Stored positions and lengths are twice the frame count, so both are halved before
            // converting to beats.
            const double frame = static_cast<double>(*as_int(r[1])) / 2;
            const double beats = (frame - first_sec * 44100) / frames_per_beat;
            // The position must land on a whole bar after the first downbeat. The tolerance is
            // turned from seconds into bars, so 0.070 s at 124 BPM allows 0.070 × 124 / 60 / 4 ≈
            // 0.036 bar.
            EXPECT_NEAR(beats / 4, std::round(beats / 4), tolerance_sec * bpm / 60 / 4) << frame;
            // Rows come ordered by slot, so hot cues must fill slots 0, 1, 2 … and loops 4, 5 …
            // with no gaps.
            if (type == 1) {
                EXPECT_EQ(*as_int(r[3]), hot++);
            } else {
                EXPECT_EQ(*as_int(r[3]), 4 + loops++);
                const double len = static_cast<double>(*as_int(r[2])) / 2 / frames_per_beat;
                // A loop must be a whole number of beats, at least one, to within two frames.
                EXPECT_NEAR(len, std::round(len), 2.0 / frames_per_beat);
                EXPECT_GE(std::round(len), 1);
            }
            EXPECT_FALSE(as_text(r[4]).value_or("").empty());
        }
        // Exactly four hot cues and four loops are written, and the single type 2 cue from before
        // is still there.
        EXPECT_EQ(hot, 4);
        EXPECT_EQ(loops, 4);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM cues WHERE track_id = ? AND type = 2", {id}), 1);
    };
    const auto fresh = korvel_grid(
        {"cues", "--query", (dir() / "t.wav").string(), "--loop-mode", "best", "--write"});
    ASSERT_EQ(fresh.returncode, 0) << fresh.out;
    check(124, s.first_downbeat_sec(), korvel_test::GRID_TOLERANCE_SEC);

    // The beat check moved the "1" by one beat and locked the grid: cues follow it.
    const double moved = s.first_downbeat_sec() + 60.0 / 124;
    db().execute(
        "UPDATE library SET beats = ?, beats_version = 'BeatGrid-2.0', bpm = 124, "
        "bpm_lock = 1 WHERE id = ?",
        {djcore::beats::beatgrid_blob(124, std::llround(moved * 44100)), id});
    const auto locked = korvel_grid({"cues", "--query", (dir() / "t.wav").string(), "--write"});
    ASSERT_EQ(locked.returncode, 0) << locked.out;
    // Against a locked grid the cues must follow it to within one frame, not within the analysis
    // tolerance.
    check(124, moved, 1.0 / 44100);
}

TEST_F(KorvelGrid, AfterTheLookaheadGridAndCueRunsDecodeNothingAndWriteTheSame) {
    fs::create_directories(dir());
    const SynthTrack s = phrased_track();
    const fs::path file = dir() / "t.flac";
    make_track(file, s);
    const auto id = add_row(file, {}, "", 0.0, std::int64_t{44100});

    // An ffmpeg that logs each run before running the real one.
    const fs::path bin = dir() / "bin", runs = dir() / "ffmpeg-runs.txt";
    fs::create_directories(bin);
    djcore::write_file_atomic(bin / "ffmpeg",
                              "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec " +
                                  *djcore::process::find_program("ffmpeg") + " \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms(0755));
    struct Pass {
        std::string grid_out, cue_out, blob;
        std::vector<std::string> cues;
        bool decoded = false;
    };
    const auto grid_and_cues = [&] {
        // The wrapper's folder comes first on PATH for the lifetime of `path`.
        korvel_test::ScopedEnv path("PATH", bin.string() + ":" + *djcore::env_var("PATH"));
        // The runs file is removed at the start of each pass, so `decoded` reports only this pass.
        fs::remove(runs);
        Pass p;
        const auto g = korvel_grid({"mixxx", "--query", file.string(), "--write"});
        const auto c = korvel_grid({"cues", "--query", file.string(), "--write"});
        EXPECT_EQ(g.returncode, 0) << g.out;
        EXPECT_EQ(c.returncode, 0) << c.out;
        // What was found, without the backup line (its wording depends on the clock).
        const auto findings = [](const std::string& out) { return out.substr(out.find("\n[1]")); };
        p.grid_out = findings(g.out);
        p.cue_out = findings(c.out);
        const auto blob = stored(id).blob;
        p.blob.assign(blob.begin(), blob.end());
        // Cues become text lines ordered by type and slot, with a missing length written as 0, so
        // two passes compare as plain lists.
        for (const auto& row : db().query("SELECT type, position, length, hotcue, label FROM "
                                          "cues WHERE track_id = ? ORDER BY type, hotcue",
                                          {id})) {
            p.cues.push_back(fmt::format("{} {} {} {} {}", *as_int(row[0]), *as_int(row[1]),
                                         as_int(row[2]).value_or(0), *as_int(row[3]),
                                         as_text(row[4]).value_or("")));
        }
        p.decoded = fs::exists(runs);
        return p;
    };
    // The lookahead run analyses the file in advance, so the grid and cue runs that follow must
    // not call ffmpeg.
    const auto look = korvel_grid({"lookahead", file.string(), "--jobs", "2"});
    ASSERT_EQ(look.returncode, 0) << look.out;
    const Pass ahead = grid_and_cues();
    EXPECT_FALSE(ahead.decoded);
    // There are eight rows, four hot cues and four loops, because this row had no cues before.
    ASSERT_EQ(ahead.cues.size(), 8u);

    // Analysed from scratch, the very same grid, cues and lines.
    fs::remove_all(djcore::platform::folders().legacy_support / "grid-analyses");
    db().execute("UPDATE library SET bpm_lock = 0 WHERE id = ?", {id});
    const Pass fresh = grid_and_cues();
    EXPECT_TRUE(fresh.decoded);
    // The fresh analysis must match the lookahead one in grid bytes, cues and report lines.
    EXPECT_EQ(fresh.blob, ahead.blob);
    EXPECT_EQ(fresh.cues, ahead.cues);
    EXPECT_EQ(fresh.grid_out, ahead.grid_out);
    EXPECT_EQ(fresh.cue_out, ahead.cue_out);

    // A grid moved since (the beat check) is not the one remembered: the cue run decodes.
    db().execute("UPDATE library SET beats = ? WHERE id = ?",
                 {djcore::beats::beatgrid_blob(
                      124, std::llround((s.first_downbeat_sec() + 60.0 / 124) * 44100)),
                  id});
    EXPECT_TRUE(grid_and_cues().decoded);
}

TEST_F(KorvelGrid, RekordboxListsBeatlessTracksAndLeavesOutUndecodableOnes) {
    fs::create_directories(dir());
    make_track(dir() / "a.flac", synth_track(126, 1));
    SynthTrack pad = synth_track(120, 0);
    pad.drums = false;
    make_track(dir() / "b pad.wav", pad);
    std::ofstream(dir() / "c.mp3") << "text\n";
    const fs::path out = home() / "analysis.json";
    // Scans a folder instead of a library and writes the results as JSON; the undecodable file
    // makes the run exit 1.
    const auto r =
        korvel_grid({"rekordbox", "--dir", dir().string(), "--out", out.string(), "--bpm-range",
                     "70", "140", "--n-hotcues", "4", "--n-loops", "4", "--loop-mode", "best"});
    EXPECT_EQ(r.returncode, 1) << r.out;
    const auto doc = nlohmann::json::parse(std::ifstream(out));
    // Only the two decodable files are listed; the text file is left out.
    ASSERT_EQ(doc["tracks"].size(), 2u) << doc.dump(1);
    const auto& a = doc["tracks"][0];
    EXPECT_EQ(a["location"], (dir() / "a.flac").string());
    EXPECT_NEAR(a["bpm"].get<double>(), 126, 0.01);
    EXPECT_EQ(a["samplerate"], 44100);
    EXPECT_NEAR(a["duration_sec"].get<double>(), 24, 0.1);
    EXPECT_FALSE(a["key_camelot"].get<std::string>().empty());
    // At 126 BPM starting from beat 1, the true first downbeat is (4 − 1) × 60/126 ≈ 1.43 s.
    EXPECT_NEAR(a["first_beat_sec"].get<double>(), synth_track(126, 1).first_downbeat_sec(),
                korvel_test::GRID_TOLERANCE_SEC);
    int cues = 0, loops = 0;
    for (const auto& c : a["cues"]) {
        (c["kind"] == "loop" ? loops : cues)++;
        EXPECT_TRUE(c["color"].is_number_integer());
        EXPECT_GE(c["slot"].get<int>(), 0);
    }
    EXPECT_GE(cues, 1);
    EXPECT_GE(loops, 1);
    // The beatless pad is still listed, with tempo 0 and no cues.
    EXPECT_EQ(doc["tracks"][1]["bpm"], 0.0);
    EXPECT_TRUE(doc["tracks"][1]["cues"].empty());
}

}  // namespace

namespace {

TEST(KorvelGridWarp, DryRunPrintsTheGuardsVerdictAndWarpingLeavesTheFileAlone) {
    korvel_test::TempDir dir;
    // A 40-second track at a constant 124 BPM that starts on a downbeat.
    SynthTrack s = synth_track(124, 0);
    s.seconds = 40;
    make_track(dir.path() / "steady.wav", s);
    const auto r = korvel_grid(
        {"warp", "--dry-run", "--bpm-range", "70", "140", (dir.path() / "steady.wav").string()});
    ASSERT_EQ(r.returncode, 0) << r.out;
    // The verdict is a tab-separated EVAL line with the file name, and the JSON is parsed from the
    // first brace after it.
    const auto at = r.out.find("EVAL\tsteady.wav\t");
    ASSERT_NE(at, std::string::npos) << r.out;
    const auto eval = nlohmann::json::parse(r.out.substr(r.out.find('{', at)));
    // A steady track needs no warp. The reason holds the phrase the test looks for, and the target
    // tempo is exactly 124.
    EXPECT_EQ(eval["warp"], false);
    EXPECT_NE(eval["reason"].get<std::string>().find("al strak"), std::string::npos);
    EXPECT_NEAR(eval["bpm"].get<double>(), 124, 0.5);
    EXPECT_EQ(eval["target_bpm"], 124.0);
    for (const char* key : {"drift_pct", "wobble_rms_ms", "p95_stretch", "n_beats"}) {
        EXPECT_TRUE(eval[key].is_number()) << key;
    }

    // A steady file is left alone, and says so with an empty RESULT path.
    const std::string before = djcore::read_file(dir.path() / "steady.wav");
    const auto kept = korvel_grid({"warp", "--inplace", (dir.path() / "steady.wav").string()});
    EXPECT_EQ(kept.returncode, 0) << kept.out;
    // A kept file gives a RESULT line with an empty path field, and its bytes stay the same.
    EXPECT_NE(kept.out.find("RESULT\tsteady.wav\t\n"), std::string::npos) << kept.out;
    EXPECT_EQ(djcore::read_file(dir.path() / "steady.wav"), before);
    // Without --dry-run or --inplace, warping a plain file exits 2.
    EXPECT_EQ(korvel_grid({"warp", (dir.path() / "steady.wav").string()}).returncode, 2);
}

TEST(KorvelGridWarp, ADriftingMp3BecomesASteadyFlacWithItsTagsAndCover) {
    korvel_test::TempDir dir;
    SynthTrack s = synth_track(124, 0);
    s.seconds = 40;
    // The tempo swings by ±1.5 % in a 20-second sine; the in-place run below turns this drift into
    // a steady FLAC.
    s.wander = 0.015;
    s.wander_period_sec = 20;
    make_track(dir.path() / "drift.wav", s);
    const fs::path mp3 = dir.path() / "drift.mp3";
    // The MP3 gets a title tag and a one-frame 64×64 JPEG cover from a generated colour source,
    // stored as an attached picture with ID3v2.3 tags.
    auto r = djcore::process::_run({"ffmpeg",
                                    "-nostdin",
                                    "-y",
                                    "-v",
                                    "error",
                                    "-i",
                                    (dir.path() / "drift.wav").string(),
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "color=c=red:s=64x64:d=1",
                                    "-frames:v",
                                    "1",
                                    "-map",
                                    "0:a",
                                    "-map",
                                    "1:v",
                                    "-c:v",
                                    "mjpeg",
                                    "-disposition:v",
                                    "attached_pic",
                                    "-metadata",
                                    "title=Wander",
                                    "-b:a",
                                    "192k",
                                    "-id3v2_version",
                                    "3",
                                    mp3.string()});
    ASSERT_EQ(r.returncode, 0) << r.err;
    fs::remove(dir.path() / "drift.wav");

    // Without a working rubberband nothing changes.
    const std::string before = djcore::read_file(mp3);
    // A PATH holding only links to ffmpeg and ffprobe leaves rubberband unfindable, so the
    // in-place warp must exit 1 and leave the MP3 as it was.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        fs::create_symlink(*djcore::process::find_program(tool), bin / tool);
    }
    {
        korvel_test::ScopedEnv path("PATH", bin.string());
        const auto none = korvel_grid({"warp", "--inplace", mp3.string()});
        EXPECT_EQ(none.returncode, 1) << none.out;
        EXPECT_NE(none.out.find("rubberband not found"), std::string::npos) << none.out;
    }
    EXPECT_EQ(djcore::read_file(mp3), before);

    const auto warped =
        korvel_grid({"warp", "--inplace", "--bpm-range", "70", "140", mp3.string()});
    // With the usual PATH, the MP3 is replaced by a FLAC beside it, which is reported on the
    // RESULT line along with a GRID line at 124 BPM.
    ASSERT_EQ(warped.returncode, 0) << warped.out;
    const fs::path flac = dir.path() / "drift.flac";
    EXPECT_NE(warped.out.find("RESULT\tdrift.mp3\t" + flac.string()), std::string::npos)
        << warped.out;
    EXPECT_NE(warped.out.find("GRID\tdrift.mp3\t{\"bpm\":124.0"), std::string::npos) << warped.out;
    EXPECT_FALSE(fs::exists(mp3));
    // ffprobe confirms that the result has the title tag, a video stream for the cover and FLAC
    // audio.
    r = djcore::process::_run({"ffprobe", "-v", "error", "-show_entries",
                               "format_tags=title:stream=codec_type,codec_name", flac.string()});
    EXPECT_NE(r.out.find("TAG:title=Wander"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("codec_type=video"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("codec_name=flac"), std::string::npos) << r.out;

    // The warped FLAC now passes the guard: no warp is wanted and the wobble is at most 8 ms.
    const auto after = korvel_grid({"warp", "--dry-run", flac.string()});
    const auto eval = nlohmann::json::parse(after.out.substr(after.out.find('{')));
    EXPECT_EQ(eval["warp"], false) << eval.dump();
    EXPECT_NE(eval["reason"].get<std::string>().find("al strak"), std::string::npos);
    EXPECT_LE(eval["wobble_rms_ms"].get<double>(), 8.0);
}

}  // namespace

namespace {

TEST(KorvelGridWarp, AStemFilesFiveStreamsShareOneMapAndAManifest) {
    korvel_test::TempDir dir;
    SynthTrack s = synth_track(124, 0);
    s.seconds = 30;
    s.wander = 0.015;
    s.wander_period_sec = 15;
    make_track(dir.path() / "mix.wav", s);
    const fs::path stem = dir.path() / "Song.stem.mp4";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    // Five inputs of the same mix, mapped to five AAC audio streams, make up the stem file.
    for (int i = 0; i < 5; ++i) argv.insert(argv.end(), {"-i", (dir.path() / "mix.wav").string()});
    for (int i = 0; i < 5; ++i) argv.insert(argv.end(), {"-map", std::to_string(i) + ":a"});
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", stem.string()});
    const auto made = djcore::process::_run(argv);
    ASSERT_EQ(made.returncode, 0) << made.err;
    const std::string before = djcore::read_file(stem);

    // In-place warping of a stem file is refused with exit 1 and a pointer to --stems-out.
    const auto refused = korvel_grid({"warp", "--inplace", stem.string()});
    EXPECT_EQ(refused.returncode, 1);
    EXPECT_NE(refused.out.find("--stems-out"), std::string::npos) << refused.out;

    const fs::path out = dir.path() / "warped";
    const auto r = korvel_grid(
        {"warp", "--stems-out", out.string(), "--bpm-range", "70", "140", stem.string()});
    ASSERT_EQ(r.returncode, 0) << r.out;
    // "Song.stem.mp4" gives a manifest "Song.warp.json" in the output folder. It lists one written
    // file per stream, all present, and the source stays the same byte for byte.
    const fs::path manifest = out / "Song.warp.json";
    EXPECT_NE(r.out.find("RESULT\tSong.stem.mp4\t" + manifest.string()), std::string::npos)
        << r.out;
    const auto doc = nlohmann::json::parse(djcore::read_file(manifest));
    EXPECT_EQ(doc["source"], stem.string());
    EXPECT_EQ(doc["target_bpm"], 124.0);
    EXPECT_EQ(doc["sample_rate"], 44100);
    EXPECT_GE(doc["first_beat_sec"].get<double>(), 0.0);
    ASSERT_EQ(doc["streams"].size(), 5u);
    for (const auto& p : doc["streams"]) EXPECT_TRUE(fs::exists(p.get<std::string>())) << p;
    EXPECT_EQ(djcore::read_file(stem), before);
}

}  // namespace
