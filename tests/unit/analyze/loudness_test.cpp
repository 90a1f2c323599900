#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "audio_fixtures.hpp"
#include "djcore/analyze/analyze_tags.hpp"
#include "djcore/analyze/decode.hpp"
#include "djcore/analyze/loudness.hpp"
#include "djcore/process/active_procs.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/writers.hpp"
#include "djcore/tools/files.hpp"
#include "support/temp_home.hpp"

using namespace djcore::analyze;
namespace fs = std::filesystem;

TEST(Loudness, SummaryParsing) {
    const char* summary =
        "[Parsed_ebur128_0 @ 0x5581] Summary:\n\n  Integrated loudness:\n    I:         -9.3 "
        "LUFS\n    Threshold: -19.4 LUFS\n"
        "  Loudness range:\n    LRA:         6.1 LU\n    Threshold: -29.4 LUFS\n"
        "    LRA low:   -13.1 LUFS\n    LRA high:  -7.0 LUFS\n  True peak:\n    Peak:        0.8 "
        "dBFS\n";
    EXPECT_EQ(parse_loudness_summary(summary), (Loudness{-9.3, 6.1, 0.8}));
    // Digital silence: the gate floor and an infinite peak are no loudness at all.
    EXPECT_EQ(parse_loudness_summary("Summary:\nI: -70.0 LUFS\nLRA: 0.0 LU\nPeak: -inf dBFS"),
              Loudness{});
    // Without the summary (a cut-off run) there is no measurement, whatever else was printed.
    EXPECT_EQ(parse_loudness_summary("    comment: I: -5.0 LUFS, LRA: 2.0 LU, Peak: 3.0 dBFS\n"),
              Loudness{});
}

TEST(Loudness, StopKillsDecodesAndMeasurements) {
    korvel_test::TempDir dir;
    // ffmpeg waits on a pipe nobody writes: as long a run as any.
    const fs::path endless = dir.path() / "endless.mp3";
    ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
    const std::function<bool()> runs[] = {
        [&] { return _decode(endless).empty(); },
        [&] { return _measure_loudness(endless) == Loudness{}; },
        [&] {
            const MeasuredExcerpt m = _decode_measuring(endless);
            return m.samples.empty() && !m.loudness;
        },
    };
    for (const auto& run : runs) {
        bool nothing = false;
        std::thread job([&] { nothing = run(); });
        for (int i = 0; i < 500 && djcore::process::active_proc_count() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool registered = djcore::process::active_proc_count() > 0;
        if (registered) {
            djcore::process::cancel_active_procs();
        } else {
            std::ofstream(endless).put('x');  // unblocks the child so the test can end
        }
        job.join();
        djcore::process::allow_active_procs();
        EXPECT_TRUE(registered);
        EXPECT_TRUE(nothing);
    }
}

TEST(Loudness, ATagQuotingALoudnessIsNotTheMeasurement) {
    korvel_test::TempDir dir;
    const fs::path plain = dir.path() / "plain.mp3";
    const fs::path tagged = dir.path() / "tagged.mp3";
    korvel_test::make_chord(plain, {440.0}, 4);
    const auto r = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", plain.string(), "-c", "copy", "-metadata",
         "comment=I: -5.0 LUFS, LRA: 2.0 LU, Peak: 3.0 dBFS", tagged.string()});
    ASSERT_EQ(r.returncode, 0) << r.err;
    const Loudness real = _measure_loudness(plain);
    ASSERT_TRUE(real.integrated);
    EXPECT_EQ(_measure_loudness(tagged), real);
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

TEST(Loudness, OurOwnTagWritesKeepTheMeasurementAudioChangesDoNot) {
    korvel_test::TempDir dir;
    const fs::path track = dir.path() / "track.mp3";
    korvel_test::make_chord(track, {440.0}, 4);
    const Loudness first = _measure_loudness(track);
    ASSERT_TRUE(first.integrated);
    const auto runs = loudness_runs();
    // Two tag rewrites in a row (ReplayGain, then tempo and key): still the same audio.
    ASSERT_TRUE(djcore::tags::_write_replaygain_one(track, -4.5, 0.9));
    djcore::tags::_write_bpm_key_tags(track, 120.0, "Am", "8A");
    EXPECT_EQ(_measure_loudness(track), first);
    EXPECT_EQ(loudness_runs(), runs);
    // New audio under the same name is measured anew.
    korvel_test::make_chord(track, {220.0}, 4);
    _measure_loudness(track);
    EXPECT_EQ(loudness_runs(), runs + 1);
}

TEST(Loudness, TheAnalysisDecodeMeasuresTheWholeTrackForTheStepsAfterIt) {
    korvel_test::TempDir dir;
    const fs::path folder = dir.path() / "set";
    fs::create_directories(folder);
    const fs::path track = folder / "Artist - Song.mp3";
    korvel_test::make_drums(track, 124, 12);
    fs::copy_file(track, dir.path() / "copy.mp3");
    const Loudness separate = _measure_loudness(dir.path() / "copy.mp3");
    ASSERT_TRUE(separate.integrated);

    // The same excerpt as a plain decode, and the whole file's loudness as a separate pass.
    const MeasuredExcerpt m = _decode_measuring(track, 5);
    EXPECT_EQ(m.samples, _decode(track, 5));
    EXPECT_EQ(m.loudness, separate);
    // Without the true peak (enough for the set order) only that is missing.
    const MeasuredExcerpt quick = _decode_measuring(track, 5, false);
    EXPECT_EQ(quick.loudness, (Loudness{separate.integrated, separate.range, std::nullopt}));

    // Through the tag write and the rename, the set order then finds it without a new run;
    // ReplayGain, which reads the true peak, measures once more.
    const auto runs = loudness_runs();
    analyze_tags(
        folder, true, true, [](const std::string&) {}, {}, SourceLoudness::WithoutPeak);
    prefix_names(folder, true, [](const std::string&) {});
    const auto files = djcore::tools::_audio_files(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].filename(), track.filename());
    EXPECT_EQ(_measure_loudness(files[0], false), quick.loudness);
    EXPECT_EQ(loudness_runs(), runs);
    EXPECT_EQ(_measure_loudness(files[0]), separate);
    EXPECT_EQ(loudness_runs(), runs + 1);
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
