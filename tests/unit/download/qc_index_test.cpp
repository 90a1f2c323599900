/*
 * Tests the match check and the library de-duplication index. qc_reasons turns one QcInput (file
 * name, duration, loudness, true peak, optional BPM tag) into an ordered list of readable reasons,
 * and an empty list means the track passes. qc_set runs that check over a folder of audio. It
 * returns the flagged files as (name, reasons) pairs, logs a summary line and writes qc_report.txt
 * beside the files. existing_track_index maps a normalised "artist title" key to a path across a
 * base folder, and filter_known uses that map to split new requests into downloads and duplicates.
 */
#include <gtest/gtest.h>

#include "djcore/download/library_index.hpp"
#include "djcore/download/qc.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tags/writers.hpp"
#include "support/temp_home.hpp"

using namespace djcore::download;
using djcore::input::TrackRequest;
namespace fs = std::filesystem;

TEST(MatchCheck, Reasons) {
    // A BPM prefix of 128 that matches the tag, 300 s of audio, healthy loudness and a peak below
    // 0 dBFS leave nothing to report.
    const QcInput good{"128 - 8A - A - B.mp3", 300, -9.0, -0.5, 128};
    EXPECT_TRUE(qc_reasons(good).empty());
    // Each row pairs an input with the exact reasons expected, in order. 45.7 s prints as "45s",
    // so the seconds are not rounded up. A missing loudness counts as silent. Against a prefix of
    // 128, a tag of 132 passes while 140 is flagged as a plain mismatch. The ratios 64/128 = 0.50
    // and 128/96 ≈ 1.33 are both reported as octave errors. A prefix of 000 is not compared at
    // all.
    struct Case {
        QcInput in;
        std::vector<std::string> want;
    } cases[] = {
        {{"x.mp3", 45.7, -9.0, 0, {}}, {"short (45s — possibly a snippet/wrong match)"}},
        {{"x.mp3", 300, -40.0, 0, {}}, {"nearly silent (possibly a broken upload)"}},
        {{"x.mp3", 300, std::nullopt, {}, {}}, {"nearly silent (possibly a broken upload)"}},
        {{"x.mp3", 300, -8.0, 2.04, {}}, {"true peak +2.0 dBFS (heavily clipped/distorted?)"}},
        {{"128 - 8A - x.mp3", 300, -9.0, 0, 64},
         {"BPM octave suspicious (prefix 128 vs tag 64 ≈ ×0.50 — check which level is right)"}},
        {{"128 - x.mp3", 300, -9.0, 0, 132}, {}},
        {{"128 - x.mp3", 300, -9.0, 0, 140}, {"BPM prefix differs from the tag (128 vs 140)"}},
        {{"96 - x.mp3", 300, -9.0, 0, 128},
         {"BPM octave suspicious (prefix 96 vs tag 128 ≈ ×1.33 — check which level is right)"}},
        {{"000 - x.mp3", 300, -9.0, 0, 128}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(qc_reasons(c.in), c.want) << c.in.name;
}

TEST(MatchCheck, GeneratedAudioIsFlaggedAndReported) {
    korvel_test::TempDir dir;
    // Builds an ffmpeg command that reads a lavfi generator for `dur` seconds. A failing ASSERT
    // inside this void lambda only leaves the lambda, but the test still records the fatal
    // failure.
    auto gen = [&](const std::string& name, const std::string& src, const std::string& dur,
                   const std::string& codec = "") {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-f",
                                         "lavfi",  "-i",       src,  "-t",    dur};
        // Without a codec, ffmpeg picks the encoder from the file extension. Float PCM is named
        // here so that samples above 1.0 are kept.
        if (!codec.empty()) argv.insert(argv.end(), {"-c:a", codec});
        argv.push_back((dir.path() / name).string());
        ASSERT_EQ(djcore::process::_run(argv).returncode, 0);
    };
    gen("a snippet.mp3", "sine=f=440", "20");
    // Digital silence for 100 s, long enough that only the loudness rule can fire.
    gen("b silent.flac", "anullsrc=r=44100:cl=stereo", "100");
    // Float samples far above full scale: a clipped master.
    gen("c clipped.wav", "aevalsrc=1.8*sin(2*PI*300*t):s=44100", "100", "pcm_f32le");
    // Together with the 20 s and 45.7 s cases, this 95 s file shows that the short-track threshold
    // lies somewhere above 45.7 s and at or below 95 s.
    gen("d fine.mp3", "sine=f=440", "95");
    std::vector<std::string> log;
    const auto flagged = qc_set(dir.path(), [&](const std::string& l) { log.push_back(l); });
    // The a/b/c/d name prefixes fix the order of the result, and the fine file is left out.
    ASSERT_EQ(flagged.size(), 3u);
    EXPECT_EQ(flagged[0].first, "a snippet.mp3");
    // rfind(prefix, 0) == 0 is a starts-with test, so the exact duration text after "20s" is not
    // pinned.
    EXPECT_EQ(flagged[0].second.at(0).rfind("short (20s", 0), 0u);
    EXPECT_EQ(flagged[1].second,
              (std::vector<std::string>{"nearly silent (possibly a broken upload)"}));
    EXPECT_EQ(flagged[2].second.at(0).rfind("true peak +", 0), 0u);
    EXPECT_EQ(log.front(), "Match QC: 3 of 4 track(s) suspicious — see qc_report.txt:");
    const std::string report = korvel_test::read_text(dir.path() / "qc_report.txt");
    EXPECT_EQ(report.rfind("Match QC — suspicious tracks (check these manually):\n\n- a "
                           "snippet.mp3\n    short (20s",
                           0),
              0u);
}

TEST(LibraryIndex, SkipsClubStemsSamplesAndTheCurrentSet) {
    korvel_test::TempDir base;
    // A file sitting directly in stems, club or samples is skipped. A file one folder deeper under
    // samples is kept, so only the immediate parent folder counts.
    for (const char* f :
         {"Set A/128 - 8A - Artist - Title.mp3", "Set A/stems/x - Stem Only.mp3",
          "Set A/club/Club - Only.flac", "Set A/samples/Sample - Only.wav",
          "Set A/samples/deeper/Deep - Kept.mp3", "Set B/Artist - Title (Live).flac",
          "Current/Now - Here.mp3", "Set A/notes.txt"}) {
        // Every file holds one byte of text, so the index is built from names alone and never
        // decodes audio.
        korvel_test::write_text(base.path() / f, "x");
    }
    const auto index = existing_track_index(base.path(), base.path() / "Current");
    // The "128 - 8A - " prefix is dropped and case and the dash are folded away, which yields the
    // key "artist title".
    EXPECT_EQ(index.at("artist title"), base.path() / "Set A/128 - 8A - Artist - Title.mp3");
    EXPECT_TRUE(index.count("deep kept"));
    EXPECT_FALSE(index.count("x stem only"));
    EXPECT_FALSE(index.count("club only"));
    EXPECT_FALSE(index.count("sample only"));
    EXPECT_FALSE(index.count("now here"));

    std::vector<std::string> log;
    // "(Radio Edit)" still matches the indexed "artist title". The new song and the direct link
    // are both downloaded, which gives two downloads.
    const auto split = filter_known(
        {TrackRequest::search("Artist", "Title (Radio Edit)"), TrackRequest::search("New", "Song"),
         TrackRequest::direct("https://youtu.be/x", "youtube")},
        index, [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(split.to_download.size(), 2u);
    ASSERT_EQ(split.duplicates.size(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Dedup: 1 track(s) already in the library — download skipped, they will "
                       "still be added to the Mixxx playlist:",
                       "  ↷ Artist - Title (Radio Edit) (in 'Set A')"}));
    // When every request is known, nothing is left to download and the log line is not checked.
    const auto all_dupes =
        filter_known({TrackRequest::search("Artist", "Title")}, index, [](const std::string&) {});
    EXPECT_TRUE(all_dupes.to_download.empty());
}
