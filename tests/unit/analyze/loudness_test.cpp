#include <gtest/gtest.h>

#include <thread>

#include "audio_fixtures.hpp"
#include "djcore/analyze/loudness.hpp"
#include "djcore/tags/readers.hpp"
#include "support/temp_home.hpp"

using namespace djcore::analyze;
namespace fs = std::filesystem;

TEST(Loudness, SummaryParsing) {
    const char* summary =
        "  Integrated loudness:\n    I:         -9.3 LUFS\n    Threshold: -19.4 LUFS\n"
        "  Loudness range:\n    LRA:         6.1 LU\n    Threshold: -29.4 LUFS\n"
        "    LRA low:   -13.1 LUFS\n    LRA high:  -7.0 LUFS\n  True peak:\n    Peak:        0.8 "
        "dBFS\n";
    EXPECT_EQ(parse_loudness_summary(summary), (Loudness{-9.3, 6.1, 0.8}));
    // Digital silence: the gate floor and an infinite peak are no loudness at all.
    EXPECT_EQ(parse_loudness_summary("I: -70.0 LUFS\nLRA: 0.0 LU\nPeak: -inf dBFS"), Loudness{});
}

TEST(Loudness, RealMeasurementIsCachedPerFileState) {
    korvel_test::TempDir dir;
    const fs::path tone = dir.path() / "tone.flac";
    korvel_test::make_chord(tone, {440.0}, 6);
    const auto runs = loudness_runs();
    const Loudness first = _measure_loudness(tone);
    ASSERT_TRUE(first.integrated);
    EXPECT_NEAR(*first.integrated, -13.5, 1.5);  // a 0.3 sine: about -13.5 LUFS
    ASSERT_TRUE(first.true_peak);
    EXPECT_EQ(_measure_loudness(tone), first);
    EXPECT_EQ(loudness_runs(), runs + 1);
    fs::last_write_time(tone, fs::last_write_time(tone) + std::chrono::seconds(5));
    _measure_loudness(tone);
    EXPECT_EQ(loudness_runs(), runs + 2);
}

TEST(Loudness, SilenceAndUndecodableFilesHaveNoLoudness) {
    korvel_test::TempDir dir;
    korvel_test::make_silence(dir.path() / "silent.wav", 3);
    korvel_test::write_text(dir.path() / "broken.mp3", "definitely not audio");
    EXPECT_EQ(_measure_loudness(dir.path() / "silent.wav"), Loudness{});
    EXPECT_EQ(_measure_loudness(dir.path() / "broken.mp3"), Loudness{});
    EXPECT_EQ(_measure_loudness(dir.path() / "missing.mp3"), Loudness{});
}

TEST(Loudness, ReplayGainTagsOnlyForMeasurableTracks) {
    korvel_test::TempDir dir;
    korvel_test::make_chord(dir.path() / "a.mp3", {440.0}, 4);
    korvel_test::make_silence(dir.path() / "b.wav", 3);
    std::vector<std::string> log;
    EXPECT_EQ(write_replaygain(dir.path(), [&](const std::string& l) { log.push_back(l); }), 1);
    EXPECT_EQ(log.back(),
              "ReplayGain written for 1 track(s) (reference -18 LUFS; audio untouched).");
    // Debian's interpreter carries python3-mutagen (a pyenv shim may come first on PATH).
    const auto r =
        djcore::process::_run({"/usr/bin/python3", "-c",
                               "import sys, mutagen; f = mutagen.File(sys.argv[1]); "
                               "print(f.tags.getall('TXXX:REPLAYGAIN_TRACK_GAIN')[0].text[0])",
                               (dir.path() / "a.mp3").string()});
    ASSERT_EQ(r.returncode, 0) << r.err;
    const double gain = std::stod(r.out);
    EXPECT_NEAR(gain, -18.0 - *_measure_loudness(dir.path() / "a.mp3").integrated, 0.011);
    EXPECT_NE(r.out.find(" dB"), std::string::npos);
}
