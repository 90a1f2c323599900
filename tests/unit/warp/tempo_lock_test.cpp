// The tempo lock end to end: the real analyzer on a steady and a drifting track, a stand-in
// analyzer where the answer must be exact (the grid, the new scan), and the stem remux with a
// stand-in worker in a stems environment.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "djcore/beatcheck/approvals.hpp"
#include "djcore/beats/blob.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/gridan/decode.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/user_text.hpp"
#include "djcore/warp/assessments.hpp"
#include "djcore/warp/drift_results.hpp"
#include "djcore/warp/warp.hpp"
#include "unit/gridan/synth.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"
#include "unit/tags/tag_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::warp;
using djcore::sqlite::as_double;
using djcore::sqlite::as_int;

// The analyzer program from the build tree. It is the fixture's default, and each script analyzer
// below passes it every command the script does not handle itself.
const std::string REAL_ANALYZER = std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel_grid";

// Each test starts with KORVEL_GRID_PROGRAM set to the real analyzer and an empty Music/Set folder
// under the test home; db(), log, lines and logged() come from the Mixxx fixture.
class TempoLock : public korvel_test::mixxx::MixxxTest {
  protected:
    // program_ is an optional so a test can emplace another ScopedEnv; emplace destroys the
    // previous one before the new value is set.
    TempoLock() : program_(std::in_place, "KORVEL_GRID_PROGRAM", REAL_ANALYZER) {
        fs::create_directories(music());
    }

    fs::path music() const { return home() / "Music" / "Set"; }

    // An analyzer whose "warp" prints STANDIN_EVAL for a scan, and otherwise STANDIN_GRID (when
    // set) and STANDIN_RESULT; its other commands are the real analyzer's.
    void use_standin_analyzer() {
        const fs::path script = home() / "standin_grid";
        // Every warp call is appended to $HOME/warp_calls, so a test can tell whether the analyzer
        // was run at all. A --dry-run anywhere in the arguments selects the EVAL line. The two
        // chatter lines let tests check which analyzer output gets logged and which is dropped.
        korvel_test::write_script(
            script,
            "if [ \"$1\" = warp ]; then\n"
            "  echo \"$*\" >> \"$HOME/warp_calls\"\n"
            "  case \" $* \" in\n"
            "    *\" --dry-run \"*) printf 'EVAL\\tx\\t%s\\n' \"$STANDIN_EVAL\" ;;\n"
            "    *) echo 'checking the drift'\n"
            "       echo 'np.float64 noise'\n"
            "       [ -n \"$STANDIN_GRID\" ] && printf 'GRID\\tx\\t%s\\n' \"$STANDIN_GRID\"\n"
            "       printf 'RESULT\\tx\\t%s\\n' \"$STANDIN_RESULT\" ;;\n"
            "  esac\n"
            "  exit 0\n"
            "fi\n"
            "exec " +
                REAL_ANALYZER + " \"$@\"\n");
        program_.emplace("KORVEL_GRID_PROGRAM", script.string());
    }

    // One library row: bpm_lock, bpm and the beats decoded into a grid.
    struct Row {
        std::int64_t lock;
        double bpm;
        std::optional<djcore::beats::GridInfo> grid;
    };
    Row row(std::int64_t id) const {
        const auto r = db().query_one(
            "SELECT bpm_lock, bpm, beats, beats_version FROM library WHERE id = ?", {id});
        // The bpm field falls back to 0 when the column is null, while the decoder gets the raw
        // optional bpm next to the beats blob and its version text.
        return {*as_int((*r)[0]), as_double((*r)[1]).value_or(0),
                djcore::beats::_decode_mixxx_beats(djcore::sqlite::as_blob((*r)[2]),
                                                   *djcore::sqlite::as_text((*r)[3]),
                                                   as_double((*r)[1]))};
    }

    std::optional<korvel_test::ScopedEnv> program_;
};

TEST_F(TempoLock, TheBatchWarpsTheDriftingTrackOnceAndLeavesTheSteadyOne) {
    // The same generator with a wander of 0.015 and of 0 gives one track to warp and one to leave.
    korvel_test::write_wandering_track(music() / "drifting.wav", 0.015);
    korvel_test::write_wandering_track(music() / "steady.wav", 0);
    const std::string steady_before = djcore::read_file(music() / "steady.wav");
    std::vector<std::pair<int, int>> progress;
    const auto count = [&](int i, int n) { progress.emplace_back(i, n); };

    // The return value counts warped tracks, and the callback gets (index, total) once for each
    // track assessed: here (1,2) then (2,2).
    EXPECT_EQ(warp_tracks(music(), {}, log, count), 1);
    const fs::path flac = music() / "drifting.flac";
    EXPECT_TRUE(fs::exists(flac));
    // The warped drifting track is written as FLAC and its WAV is gone, while the steady WAV stays
    // byte-identical.
    EXPECT_FALSE(fs::exists(music() / "drifting.wav"));
    EXPECT_EQ(djcore::read_file(music() / "steady.wav"), steady_before);
    EXPECT_TRUE(drift_known_warped(flac));
    EXPECT_EQ(read_drift_tag(flac), tempo_locked_payload());
    EXPECT_EQ(djcore::tags::_read_comment(flac), "⟲ strakgetrokken (constant tempo)");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    EXPECT_TRUE(logged("Tempo-locking — assessing 2 track(s)"));
    EXPECT_TRUE(logged("Tempo-locking done — 1 of 2 track(s) warped"));

    lines.clear();
    const std::string flac_before = djcore::read_file(flac);
    // A second batch finds the FLAC already marked as warped and skips it without changes; a null
    // progress callback is accepted.
    EXPECT_EQ(warp_tracks(music(), {}, log, nullptr), 0);
    EXPECT_TRUE(logged("  drifting.flac: already tempo-locked — skipped."));
    EXPECT_EQ(djcore::read_file(flac), flac_before);
    EXPECT_EQ(djcore::read_file(music() / "steady.wav"), steady_before);

    // The scan of the result: steady now, and the scan itself changes nothing.
    const auto scan = warp_evaluate_one(flac, {}, log);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->warp, false);
    EXPECT_TRUE(scan->wobble_rms_ms.has_value());
    EXPECT_EQ(djcore::read_file(flac), flac_before);
}

TEST_F(TempoLock, AVerdictFromTheChecksDecodeSparesTheAnalyzerARunAndReadsTheSame) {
    korvel_test::write_wandering_track(music() / "drifting.wav", 0.015);
    korvel_test::write_wandering_track(music() / "steady.wav", 0);
    const fs::path plain = home() / "Music" / "Plain";
    fs::create_directories(plain);
    // The copy is made before assess_ahead runs, so nothing it records for the Set copy applies to
    // the Plain one, which must be assessed by the analyzer itself.
    fs::copy_file(music() / "steady.wav", plain / "steady.wav");
    // The real analyzer, each of its runs noted.
    const fs::path noting = home() / "noting_grid";
    // Every analyzer run appends its arguments to $HOME/grid_calls and then runs the real
    // analyzer.
    korvel_test::write_script(
        noting, "echo \"$*\" >> \"$HOME/grid_calls\"\nexec " + REAL_ANALYZER + " \"$@\"\n");
    program_.emplace("KORVEL_GRID_PROGRAM", noting.string());

    for (const char* name : {"drifting.wav", "steady.wav"}) {
        const fs::path file = music() / name;
        // assess_ahead gets the already decoded track and stores a verdict, so the batch need not
        // run the analyzer to assess these files.
        assess_ahead(file, *djcore::gridan::decode_track(file), {});
    }
    EXPECT_EQ(warp_tracks(music(), {}, log, nullptr), 1);
    EXPECT_TRUE(fs::exists(music() / "drifting.flac"));
    // Only the track the guard warps is decoded again (by the warp itself).
    const std::string calls = djcore::read_file(home() / "grid_calls");
    // Only drifting.wav appears in the calls (for the warp itself). steady.wav never does, so its
    // verdict came from what assess_ahead stored.
    EXPECT_NE(calls.find("drifting.wav"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("steady.wav"), std::string::npos) << calls;

    // The steady track is told as the analyzer's own run tells it.
    const auto steady_lines = [&] {
        // A track's report is its header line "  [1] steady.wav" and the line after it; an empty
        // vector means the header was not logged.
        const auto at = std::find(lines.begin(), lines.end(), "  [1] steady.wav");
        return at == lines.end() ? std::vector<std::string>{}
                                 : std::vector<std::string>(at, std::next(at, 2));
    };
    const auto ahead = steady_lines();
    lines.clear();
    // The Plain copy has no stored verdict, so here the analyzer assesses it; its two report lines
    // must match those from the stored verdict.
    EXPECT_EQ(warp_tracks(plain, {}, log, nullptr), 0);
    ASSERT_EQ(ahead.size(), 2u);
    EXPECT_EQ(ahead, steady_lines());
    EXPECT_NE(ahead[1].find("not warped: al strak"), std::string::npos) << ahead[1];
}

TEST_F(TempoLock, WithoutRubberbandNothingIsWarped) {
    korvel_test::write_wandering_track(music() / "drifting.wav", 0.015);
    const std::string before = djcore::read_file(music() / "drifting.wav");
    const fs::path bin = home() / "bin-without-rubberband";
    fs::create_directories(bin);
    // PATH is cut down to a folder holding only ffmpeg and ffprobe, so rubberband cannot be found
    // there.
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        fs::create_symlink(*djcore::process::find_program(tool), bin / tool);
    }
    korvel_test::ScopedEnv path("PATH", bin.string());

    // With rubberband missing, the batch warps nothing and logs the install hint, and the
    // single-track call also declines; the file stays byte-identical after both.
    EXPECT_FALSE(warp_available());
    EXPECT_EQ(warp_tracks(music(), {}, log, nullptr), 0);
    EXPECT_TRUE(
        logged("rubberband is missing and could not be installed automatically (install "
               "with 'sudo apt install rubberband-cli'). Tempo-locking will be skipped."));
    EXPECT_EQ(djcore::read_file(music() / "drifting.wav"), before);
    EXPECT_FALSE(warp_track_one(music() / "drifting.wav", {}, log));
    EXPECT_EQ(djcore::read_file(music() / "drifting.wav"), before);
}

TEST_F(TempoLock, OneTrackRefusesWhileMixxxRunsAndWhenAlreadyLocked) {
    use_standin_analyzer();
    const fs::path f = music() / "a.mp3";
    korvel_test::tags::make_audio(f);
    start_mixxx();
    // While Mixxx runs, warp_track_one throws MixxxError instead of returning false.
    EXPECT_THROW(warp_track_one(f, {}, log), djcore::mixxxdb::MixxxError);
    // Points the Mixxx process check at a different name for the rest of the test, so the started
    // Mixxx no longer blocks the warp.
    korvel_test::ScopedEnv closed("KORVEL_MIXXX_PROCESS_NAME", "mixxx-closed-for-this-test");

    // Once the file is marked as warped, an unforced call declines before the analyzer is ever
    // run: no warp_calls file appears.
    mark_drift_warped(f, log);
    lines.clear();
    EXPECT_FALSE(warp_track_one(f, {}, log));
    EXPECT_TRUE(
        logged("a.mp3 was already tempo-locked — not warping again (that would shift "
               "the timing again)."));
    EXPECT_FALSE(fs::exists(home() / "warp_calls"));

    // Forced, it warps again; a guard that declines is said so.
    korvel_test::ScopedEnv result("STANDIN_RESULT", "");
    // The final true forces a warp despite the mark; the analyzer now runs, declines, and the call
    // returns false with the guard's message.
    EXPECT_FALSE(warp_track_one(f, {}, log, djcore::beats::LoopMode::Types, true));
    EXPECT_TRUE(fs::exists(home() / "warp_calls"));
    EXPECT_TRUE(logged("  skipped — the guard found a.mp3 already tight enough or too irregular."));
}

TEST_F(TempoLock, TheWarpsExactGridLandsInMixxxWithCuesOnIt) {
    use_standin_analyzer();
    const fs::path f = music() / "track.wav";
    korvel_test::write_wandering_track(f, 0);
    const auto id = add_row(f, djcore::beats::beatgrid_blob(100, 4410), "BeatGrid-2.0", 100,
                            std::int64_t{44100});
    // A cue at position 1000 that is off the new grid, so the test can check that cues move onto
    // it.
    add_cue(id, 1, 1000, 0, 0);
    // The beat-check approval must be dropped once the grid changes.
    djcore::beatcheck::mark_beatcheck_verified(f, log);
    // The warp reports an exact target grid of 124 BPM with its first beat at 0.25 s, and RESULT
    // names the track itself as the warped file.
    korvel_test::ScopedEnv grid("STANDIN_GRID", R"({"bpm":124.0,"first_beat_sec":0.25})");
    korvel_test::ScopedEnv result("STANDIN_RESULT", f.string());
    korvel_test::ScopedEnv eval("STANDIN_EVAL",
                                R"({"warp":false,"reason":"al strak","drift_pct":0.3,)"
                                R"("wobble_rms_ms":31.2,"bpm":124.01,"p95_stretch":0.4})");

    ASSERT_TRUE(warp_track_one(f, {}, log));
    const Row r = row(id);
    ASSERT_TRUE(r.grid);
    EXPECT_DOUBLE_EQ(r.grid->bpm, 124.0);
    // 0.25 s at 44100 Hz is frame 11025, and the decoded first_frame must convert back to 0.25 s
    // within 1e-6.
    EXPECT_NEAR(r.grid->first_frame / 44100.0, 0.25, 1e-6);
    // The warp leaves the row's bpm_lock at 1.
    EXPECT_EQ(r.lock, 1);
    const auto cues = cue_positions(id);
    ASSERT_FALSE(cues.empty());
    // No cue may remain at its old position of 1000.
    EXPECT_EQ(std::count(cues.begin(), cues.end(), 1000), 0);
    // 44100 × 60 / 124 ≈ 21338.7 frames per beat.
    const double beat_frames = 44100 * 60.0 / 124.0;
    for (const auto pos : cues) {
        // Positions count samples of both channels.
        const double beats = (pos / 2.0 - 0.25 * 44100) / beat_frames;
        EXPECT_NEAR(beats, std::round(beats), 0.01) << pos;
    }
    EXPECT_FALSE(djcore::beatcheck::has_verified_tag(f));
    EXPECT_FALSE(djcore::beatcheck::load_verified_store().contains(f.string()));
    const auto stored = load_drift_eval(f);
    ASSERT_TRUE(stored);
    // The stored scan keeps the EVAL numbers and bpm, but its reason becomes "strakgetrokken" and
    // warped is set. p95_stretch from EVAL does not appear in the payload.
    EXPECT_EQ(*stored, (DriftPayload{.drift_pct = 0.3,
                                     .wobble_rms_ms = 31.2,
                                     .warp = false,
                                     .reason = "strakgetrokken",
                                     .bpm = 124.01,
                                     .warped = true}));
    // A wobble of 31.2 ms is logged rounded as 31 ms. The analyzer's "checking the drift" line is
    // passed on, but its np.float64 line is not.
    EXPECT_TRUE(logged("  ⚠ 31 ms of wobble remains"));
    EXPECT_TRUE(logged("  checking the drift"));
    EXPECT_FALSE(logged("np.float64"));
    EXPECT_TRUE(logged("Tempo-locked: track.wav — still approve the “1” in the beat check."));
}

TEST_F(TempoLock, WithoutATargetGridTheLockIsLiftedAndAFreshGridWritten) {
    use_standin_analyzer();
    const fs::path f = music() / "track.wav";
    korvel_test::write_wandering_track(f, 0);
    const auto id = add_row(f, djcore::beats::beatgrid_blob(100, 4410), "BeatGrid-2.0", 100,
                            std::int64_t{44100});
    // The lock is set beforehand; it is lifted for the fresh grid and must read 1 again
    // afterwards.
    db().execute("UPDATE library SET bpm_lock = 1 WHERE id = ?", {id});
    korvel_test::ScopedEnv result("STANDIN_RESULT", f.string());
    korvel_test::ScopedEnv eval("STANDIN_EVAL",
                                R"({"warp":false,"drift_pct":0.1,"wobble_rms_ms":4.0})");

    ASSERT_TRUE(warp_track_one(f, {}, log));
    const Row r = row(id);
    ASSERT_TRUE(r.grid);
    // The grid comes from re-analysing the audio, so it is only checked to within 0.5 BPM of 124.
    EXPECT_NEAR(r.grid->bpm, 124.0, 0.5);
    EXPECT_EQ(r.lock, 1);
    EXPECT_TRUE(logged("  no target grid from the warp — re-analyzing beatgrid (less precise)…"));
    EXPECT_TRUE(logged("grid via re-analysis"));
    // At 4.0 ms of wobble, no remaining-wobble warning is logged.
    EXPECT_FALSE(logged("rest-wiebel"));
    // A library backup is made before the row is rewritten.
    EXPECT_FALSE(backups().empty());
}

// A stem file, the stems environment (an empty venv) and a remux worker that does what
// STANDIN_REMUX says: "ok" muxes the manifest's streams, "fail" exits 1, "small" writes a stub.
class StemLock : public TempoLock {
  protected:
    // The stems venv is made with --without-pip, so it exists without any packages. The remux
    // worker is written under the resource folder, where the warp looks for workers.
    void SetUp() override {
        use_standin_analyzer();
        const fs::path venv = djcore::platform::folders().legacy_support / "stems-venv";
        const auto made =
            djcore::process::_run({"python3", "-m", "venv", "--without-pip", venv.string()});
        ASSERT_EQ(made.returncode, 0) << made.err;
        korvel_test::write_text(resources_.path() / "workers" / "stem_remux_worker.py", R"(
import json, os, subprocess, sys
manifest, out = sys.argv[1], sys.argv[2]
mode = os.environ["STANDIN_REMUX"]
print("remuxing", os.path.basename(manifest))
if mode == "fail":
    sys.exit(1)
if mode == "small":
    open(out, "wb").write(b"x" * 1000)
    sys.exit(0)
streams = json.load(open(manifest))["streams"]
argv = ["ffmpeg", "-nostdin", "-y", "-v", "error"]
for s in streams:
    argv += ["-i", s]
for i in range(len(streams)):
    argv += ["-map", "%d:a" % i]
subprocess.check_call(argv + ["-c:a", "aac", "-f", "mp4", out])
)");
        // The analyzer's side: five streams and a manifest in the folder it is given.
        korvel_test::make_tone(home() / "warped.wav", 8.0);
        // This analyzer answers --dry-run with a fixed EVAL. With STANDIN_MANIFEST=none it prints
        // an empty RESULT. Otherwise it writes a manifest into the folder given as $3, listing the
        // 8 s tone five times, and names that manifest in RESULT.
        korvel_test::write_script(
            home() / "stems_analyzer", "[ \"$1\" = warp ] || exec " + REAL_ANALYZER + R"( "$@"
[ "$2" = --dry-run ] && { printf 'EVAL\tx\t{"drift_pct":0.2,"wobble_rms_ms":5.0}\n'; exit 0; }
[ "$STANDIN_MANIFEST" = none ] && { printf 'RESULT\tx\t\n'; exit 0; }
s=")" + (home() / "warped.wav").string() + R"("
printf '{"target_bpm": 124.0, "first_beat_sec": 0.5, "streams": ["%s","%s","%s","%s","%s"]}' \
  "$s" "$s" "$s" "$s" "$s" > "$3/song.warp.json"
printf 'RESULT\tx\t%s\n' "$3/song.warp.json"
)");
        program_.emplace("KORVEL_GRID_PROGRAM", (home() / "stems_analyzer").string());
        fs::create_directories(music() / "stems");
        korvel_test::tags::make_stem(stem_);
        // A DRIFT_SCAN tag of "{}" on the stem shows whether its tags survive the remux.
        djcore::tags::write_user_text(stem_, "DRIFT_SCAN", "{}");
    }

    // The scratch folders left in the temporary folder.
    int scratch_left() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(tmp_.path())) {
            // The bool from starts_with adds 0 or 1, counting only folders named warp-stems-….
            n += e.path().filename().string().starts_with("warp-stems-");
        }
        return n;
    }

    korvel_test::TempDir resources_;
    korvel_test::TempDir tmp_;
    // These are declared after the TempDirs, so the folders exist before the variables point at
    // them; TMPDIR sends the warp's scratch folders into tmp_.
    korvel_test::ScopedEnv resource_env_{"KORVEL_RESOURCE_DIR", resources_.path().string()};
    korvel_test::ScopedEnv tmp_env_{"TMPDIR", tmp_.path().string()};
    // music() relies on the base fixture's home, which is ready before this member is set.
    fs::path stem_ = music() / "stems" / "Song.stem.mp4";
};

TEST_F(StemLock, ARemuxedStemReplacesTheOldOneWithItsTags) {
    korvel_test::ScopedEnv mode("STANDIN_REMUX", "ok");
    // _warp_stem_inplace returns the parsed manifest on success and nullopt when it declines or
    // fails.
    const auto manifest = _warp_stem_inplace(stem_, {}, log);
    ASSERT_TRUE(manifest) << ::testing::PrintToString(lines);
    EXPECT_EQ((*manifest)["target_bpm"], 124.0);
    // The replaced stem has the manifest's five streams, keeps its DRIFT_SCAN tag, and lasts about
    // as long as the 8 s tone.
    EXPECT_EQ(korvel_test::tags::audio_stream_count(stem_), 5);
    EXPECT_EQ(djcore::tags::read_user_text(stem_, "DRIFT_SCAN"), "{}");
    const auto probe = djcore::process::_run({"ffprobe", "-v", "error", "-show_entries",
                                              "format=duration", "-of", "csv=p=0", stem_.string()});
    EXPECT_NEAR(std::stod(probe.out), 8.0, 0.2);
    // The worker's stdout is logged with two leading spaces.
    EXPECT_TRUE(logged("  remuxing song.warp.json"));
    // No scratch folder and no .warp-part file may be left after a successful remux.
    EXPECT_EQ(scratch_left(), 0);
    EXPECT_FALSE(fs::exists(stem_.string() + ".warp-part"));
}

TEST_F(StemLock, ATempoLockedStemGetsTheManifestsGridInMixxx) {
    korvel_test::ScopedEnv mode("STANDIN_REMUX", "ok");
    const auto id = add_row(stem_, djcore::beats::beatgrid_blob(100, 4410), "BeatGrid-2.0", 100,
                            std::int64_t{44100});
    db().execute("UPDATE library SET bpm_lock = 1 WHERE id = ?", {id});
    ASSERT_TRUE(warp_track_one(stem_, {}, log)) << ::testing::PrintToString(lines);
    const Row r = row(id);
    ASSERT_TRUE(r.grid);
    EXPECT_DOUBLE_EQ(r.grid->bpm, 124.0);
    // The manifest's first_beat_sec of 0.5 at 44100 Hz is frame 22050.
    EXPECT_EQ(r.grid->first_frame, 22050);
    EXPECT_TRUE(logged("Tempo-locked: Song.stem.mp4 — still approve the “1” in the beat check."));
    // The EVAL here carries no bpm, so the stored payload has none.
    EXPECT_EQ(load_drift_eval(stem_), (DriftPayload{.drift_pct = 0.2,
                                                    .wobble_rms_ms = 5.0,
                                                    .warp = false,
                                                    .reason = "strakgetrokken",
                                                    .warped = true}));
    EXPECT_EQ(scratch_left(), 0);
}

TEST_F(StemLock, AFailedRemuxLeavesTheStemByteIdentical) {
    const std::string before = djcore::read_file(stem_);
    struct Case {
        const char* manifest;
        const char* remux;
        const char* said;
    };
    // One case per way to fail: no manifest (the guard declines), a worker that exits 1, and a
    // worker that writes only a 1000-byte file.
    const Case cases[] = {
        {"none", "ok", "  skipped — the guard found Song.stem.mp4 already tight or too irregular"},
        {"made", "fail", "  remuxing the stems failed — original left unchanged."},
        {"made", "small", "  remuxing the stems failed — original left unchanged."},
    };
    for (const auto& c : cases) {
        lines.clear();
        korvel_test::ScopedEnv manifest("STANDIN_MANIFEST", c.manifest);
        korvel_test::ScopedEnv mode("STANDIN_REMUX", c.remux);
        // Each case returns nullopt, logs its message, leaves the stem byte-identical and leaves
        // no scratch folder behind.
        EXPECT_EQ(_warp_stem_inplace(stem_, {}, log), std::nullopt) << c.remux;
        EXPECT_TRUE(logged(c.said)) << c.said;
        EXPECT_EQ(djcore::read_file(stem_), before) << c.remux;
        EXPECT_EQ(scratch_left(), 0) << c.remux;
    }
}

TEST_F(StemLock, WithoutTheStemsEnvironmentTheStemIsSkipped) {
    // With the stems venv removed, the stem is skipped before any remux and stays byte-identical.
    fs::remove_all(djcore::platform::folders().legacy_support / "stems-venv");
    const std::string before = djcore::read_file(stem_);
    EXPECT_EQ(_warp_stem_inplace(stem_, {}, log), std::nullopt);
    EXPECT_TRUE(logged("  cannot remux stems — stem splitter (stempeg venv) not available."));
    EXPECT_EQ(djcore::read_file(stem_), before);
}

}  // namespace
