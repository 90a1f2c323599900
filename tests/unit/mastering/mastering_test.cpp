/*
 * Checks club mastering in three layers. build_filter turns MasterSettings into an ffmpeg filter
 * string. master_dir masters a folder in place into FLAC and returns how many tracks succeeded.
 * The club_master program does the same work from the command line. Sources are made in a TempDir
 * and inspected with ffprobe. The tests fix the exact filter text, the " (2)" suffix on a name
 * clash, the MASTERING tag, the removal of temporary files on failure, and that the loudness
 * measured while mastering is cached, so the master is not decoded again.
 */
#include <gtest/gtest.h>

#include "djcore/analyze/loudness.hpp"
#include "djcore/mastering/club_master.hpp"
#include "djcore/mastering/master_dir.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/probes.hpp"
#include "support/temp_home.hpp"

using namespace djcore::mastering;
namespace fs = std::filesystem;

TEST(Mastering, FilterChains) {
    MasterSettings engine;  // the defaults master_dir uses
    EXPECT_EQ(
        build_filter(engine),
        "highpass=f=28,bass=g=4.0:f=80.0,treble=g=4.0:f=9500.0,alimiter=limit=0.8913:level=false");
    MasterSettings cli;
    // With the flag set, the frequencies print without a decimal (f=80), unlike the defaults'
    // f=80.0.
    cli.bass_freq = {80, true};
    cli.treble_freq = {9500, true};
    EXPECT_EQ(
        build_filter(cli),
        "highpass=f=28,bass=g=4.0:f=80,treble=g=4.0:f=9500,alimiter=limit=0.8913:level=false");
    MasterSettings half = engine;
    // The limiter level follows 10^(tp/20): -1 dB gives 0.8913 and -0.5 dB gives 0.9441.
    half.tp = {-0.5};
    EXPECT_NE(build_filter(half).find("alimiter=limit=0.9441:level=false"), std::string::npos);
    MasterSettings flat = engine;
    // A zero gain removes the bass and treble stages entirely rather than writing g=0.
    flat.bass = {0};
    flat.treble = {0};
    EXPECT_EQ(build_filter(flat), "highpass=f=28,alimiter=limit=0.8913:level=false");
    MasterSettings norm = engine;
    norm.loudnorm = true;
    norm.loud = {-9.0};
    norm.comp = true;
    norm.virtualbass = true;
    // With loudnorm, the final limiter gives way to loudnorm. The compressor sits right after the
    // highpass, and virtualbass follows the bass stage.
    EXPECT_EQ(build_filter(norm),
              "highpass=f=28,acompressor=threshold=-12dB:ratio=2:attack=20:release=250:makeup=1,"
              "bass=g=4.0:f=80.0,virtualbass=cutoff=250:strength=2.5,treble=g=4.0:f=9500.0,"
              "loudnorm=I=-9.0:TP=-1.0:LRA=11");
}

TEST(Mastering, FolderInPlaceReplacesLossySourcesAndRecordsItsSettings) {
    korvel_test::TempDir dir;
    korvel_test::make_tone(dir.path() / "a.mp3", 1.0);
    korvel_test::make_tone(dir.path() / "b.flac", 1.0);
    std::vector<std::string> log;
    EXPECT_EQ(
        djcore::mastering::master_dir(dir.path(), [&](const std::string& l) { log.push_back(l); }),
        2);
    EXPECT_FALSE(fs::exists(dir.path() / "a.mp3"));
    EXPECT_TRUE(fs::exists(dir.path() / "a.flac"));
    EXPECT_TRUE(fs::exists(dir.path() / "b.flac"));
    // An in-place FLAC source is written to a .tmp.flac file first, and that file must be gone
    // afterwards.
    EXPECT_FALSE(fs::exists(dir.path() / "b.flac.tmp.flac"));
    EXPECT_EQ(log.front(), "Mastering (2 tracks, dynamics preserved, peak limiter -1 dB)…");
    EXPECT_EQ(log.back(), "2/2 tracks mastered.");
    const auto r =
        djcore::process::_run({"ffprobe", "-v", "error", "-show_entries", "format_tags=MASTERING",
                               "-of", "default=nw=1:nk=1", (dir.path() / "a.flac").string()});
    // The MASTERING tag records exactly the default filter chain, wrapped by mastering_meta.
    EXPECT_EQ(r.out, mastering_meta(build_filter(MasterSettings{})) + "\n");
    EXPECT_NEAR(djcore::tools::_probe_duration(dir.path() / "a.flac"), 1.0, 0.1);
}

TEST(Mastering, TheMastersLoudnessComesFromTheMasteringRun) {
    korvel_test::TempDir dir;
    // A 6 s tone with a slow swell and some noise gives the loudness figures a non-trivial range.
    const auto made = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "aevalsrc='0.4*sin(2*PI*110*t)*(0.6+0.4*sin(2*PI*0.5*t))+0.1*(random(0)-0.5)':s=44100:d=6",
         "-ac", "2", (dir.path() / "a.mp3").string()});
    ASSERT_EQ(made.returncode, 0) << made.err;
    const auto runs = djcore::analyze::loudness_runs();
    ASSERT_EQ(master_dir(dir.path(), [](const std::string&) {}), 1);
    const auto seeded = djcore::analyze::_measure_loudness(dir.path() / "a.flac");
    // An unchanged run counter shows that _measure_loudness was answered from values stored by the
    // mastering run.
    EXPECT_EQ(djcore::analyze::loudness_runs(), runs);  // no second decode of the master
    // A separate pass over the written file, outside the cache.
    const auto r = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-v", "info", "-i", (dir.path() / "a.flac").string(), "-af",
         djcore::analyze::ebur128_filter_arg(), "-f", "null", "-"});
    // parse_loudness_summary reads the ebur128 summary from ffmpeg's stderr.
    const auto fresh = djcore::analyze::parse_loudness_summary(r.err);
    ASSERT_TRUE(seeded.integrated && fresh.integrated && seeded.true_peak && fresh.true_peak);
    EXPECT_NEAR(*seeded.integrated, *fresh.integrated, 0.1);
    EXPECT_NEAR(*seeded.range, *fresh.range, 0.1);
    EXPECT_NEAR(*seeded.true_peak, *fresh.true_peak, 0.1);
}

TEST(Mastering, TwoSourcesOfOneNameKeepTwoMasters) {
    korvel_test::TempDir dir;
    korvel_test::make_tone(dir.path() / "a.flac", 2.0);
    korvel_test::make_tone(dir.path() / "a.mp3", 1.0);
    EXPECT_EQ(djcore::mastering::master_dir(dir.path(), [](const std::string&) {}), 2);
    // The durations show which master is which: the existing a.flac keeps its name, and the mp3's
    // master becomes "a (2).flac".
    EXPECT_NEAR(djcore::tools::_probe_duration(dir.path() / "a.flac"), 2.0, 0.1);
    EXPECT_NEAR(djcore::tools::_probe_duration(dir.path() / "a (2).flac"), 1.0, 0.1);
    EXPECT_FALSE(fs::exists(dir.path() / "a.mp3"));
}

TEST(Mastering, RejectedSourceLeavesNothingBehind) {
    korvel_test::TempDir dir;
    korvel_test::write_text(dir.path() / "bad.mp3", "not audio");
    std::vector<std::string> log;
    EXPECT_EQ(
        djcore::mastering::master_dir(dir.path(), [&](const std::string& l) { log.push_back(l); }),
        0);
    // A failed source stays in place, and neither the temporary nor the final FLAC remains.
    EXPECT_TRUE(fs::exists(dir.path() / "bad.mp3"));
    EXPECT_FALSE(fs::exists(dir.path() / "bad.flac.tmp.flac"));
    EXPECT_FALSE(fs::exists(dir.path() / "bad.flac"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("  [1/1] FAILED  bad.mp3  (", 0), 0u) << log[1];
    // Being longer than empty parentheses proves that a reason is given inside them.
    EXPECT_GT(log[1].size(), std::string("  [1/1] FAILED  bad.mp3  ()").size());
}

TEST(Mastering, CommandLineWritesIntoMasteredAndKeepsSources) {
    korvel_test::TempDir dir;
    korvel_test::make_tone(dir.path() / "x.mp3", 1.0);
    const std::string prog = std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/club_master";
    // By default, output goes into a "mastered" folder and the sources are kept.
    auto r = djcore::process::_run({prog, dir.path().string()});
    EXPECT_EQ(r.returncode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("filter : highpass=f=28,bass=g=4.0:f=80,treble=g=4.0:f=9500,"),
              std::string::npos);
    EXPECT_NE(r.out.find("[1/1] OK       x.mp3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Done: 1 ok, 0 failed."), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "mastered/x.flac"));
    EXPECT_TRUE(fs::exists(dir.path() / "x.mp3"));

    // With a single file and --inplace, x.flac appears beside x.mp3, which is kept, and --bass 2
    // prints as g=2.0.
    r = djcore::process::_run({prog, "--inplace", "--bass", "2", (dir.path() / "x.mp3").string()});
    EXPECT_TRUE(fs::exists(dir.path() / "x.flac"));
    EXPECT_TRUE(fs::exists(dir.path() / "x.mp3"));
    EXPECT_NE(r.out.find("bass=g=2.0:f=80,"), std::string::npos) << r.out;

    // Any failure is a failed run, counted, while the good files are still mastered.
    korvel_test::write_text(dir.path() / "bad.mp3", "not audio");
    // The folder now holds x.mp3, x.flac and bad.mp3. One failure makes the exit code 1, and the
    // two x sources clash into "x (2)".
    r = djcore::process::_run({prog, "--out", (dir.path() / "out").string(), dir.path().string()});
    EXPECT_EQ(r.returncode, 1) << r.out;
    EXPECT_NE(r.out.find("1 of 3 file(s) could not be mastered"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir.path() / "out/x.flac"));
    EXPECT_TRUE(fs::exists(dir.path() / "out/x (2).flac"));  // x.flac and x.mp3 both mastered

    // A missing path is reported as skipped, and with no audio left the run fails with exit code
    // 1.
    r = djcore::process::_run({prog, (dir.path() / "nope").string()});
    EXPECT_EQ(r.returncode, 1);
    EXPECT_NE(r.out.find("  ! skipped (does not exist): "), std::string::npos);
    EXPECT_NE(r.out.find("No audio files found."), std::string::npos);
}
