/*
 * Tests the parsers that read duration and sample rate from ffmpeg text, first on fixed strings.
 * It then tests the file probes on a generated tone, a junk file, a raw AAC file and a missing
 * file. Unreadable input gives nullopt, or 0.0 for duration.
 */
#include <gtest/gtest.h>

#include "djcore/process/process.hpp"
#include "djcore/tools/probes.hpp"
#include "support/temp_home.hpp"

using namespace djcore::tools;

TEST(Probes, ParseDurationAndRateFromFfmpegText) {
    // 01:02:03.50 gives 1*3600 + 2*60 + 3.5 = 3723.5 seconds. A time without a fraction reads as
    // whole seconds, and N/A gives 0.0.
    EXPECT_DOUBLE_EQ(parse_probe_duration("  Duration: 01:02:03.50, start: 0.0"), 3723.5);
    EXPECT_DOUBLE_EQ(parse_probe_duration("Duration: 00:00:07, bitrate"), 7.0);
    EXPECT_DOUBLE_EQ(parse_probe_duration("Duration: N/A\nno duration here"), 0.0);
    const char* text =
        "Input #0, mp3\n  Stream #0:0: Audio: mp3, 48000 Hz, stereo\n"
        "Output #0\n  Stream #0:0: Audio: pcm_s16le, 44100 Hz, stereo\n";
    // The text lists the input stream before the output stream, and the input's 48000 is the
    // answer, not the output's 44100.
    EXPECT_EQ(parse_probe_sr(text), 48000);
    EXPECT_EQ(parse_probe_sr("Stream: Audio: flac, 96000 Hz"), 96000);
    EXPECT_EQ(parse_probe_sr("Video: 1920x1080\nAudio: aac, stereo"), std::nullopt);
}

TEST(Probes, RealFilesThroughFfmpegAndTheTagReader) {
    korvel_test::TempDir dir;
    const auto mp3 = dir.path() / "tone.mp3";
    korvel_test::make_tone(mp3, 2.0, 48000);
    EXPECT_EQ(_probe_sr(mp3), 48000);
    EXPECT_NEAR(_probe_duration(mp3), 2.0, 0.1);
    ASSERT_TRUE(_media_length(mp3).has_value());
    EXPECT_NEAR(*_media_length(mp3), 2.0, 0.1);

    const auto junk = dir.path() / "junk.mp3";
    korvel_test::write_text(junk, "not audio at all");
    EXPECT_EQ(_media_length(junk), std::nullopt);
    EXPECT_EQ(_probe_sr(junk), std::nullopt);
    EXPECT_EQ(_native_rate(mp3), 48000);
    EXPECT_EQ(_native_rate(junk), std::nullopt);
    // Raw AAC has no header the tag reader knows: the rate comes from ffmpeg instead.
    const auto aac = dir.path() / "tone.aac";
    // The AAC file is the tone resampled to 32000 Hz, so answering the source's 48000 would fail
    // the check below.
    ASSERT_EQ(djcore::process::_run(
                  {"ffmpeg", "-v", "error", "-y", "-i", mp3.string(), "-ar", "32000", aac.string()})
                  .returncode,
              0);
    EXPECT_EQ(_native_rate(aac), 32000);
    EXPECT_DOUBLE_EQ(_probe_duration(dir.path() / "missing.flac"), 0.0);
}
