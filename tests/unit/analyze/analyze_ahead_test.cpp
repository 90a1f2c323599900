// The chain's check that a file is audio is its tempo/key decode, done early and kept for the
// analysis step: one decode per track, the same results, and nothing kept past a real change.

#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "djcore/analyze/analyze_tags.hpp"
#include "djcore/analyze/decode.hpp"
#include "djcore/gridan/decode.hpp"
#include "djcore/process/active_procs.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/writers.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/unreadable.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace analyze = djcore::analyze;
using djcore::tools::AudioVerdict;

namespace {

std::vector<std::string> analyzed_lines(const fs::path& folder) {
    std::vector<std::string> lines;
    analyze::analyze_tags(
        folder, true, true, [&](const std::string& l) { lines.push_back(l); }, {},
        analyze::SourceLoudness::WithoutPeak);
    return lines;
}

}  // namespace

TEST(AnalyzeAhead, TheCheckIsTheAnalysisDecodeAndItsResultIsKeptThroughOurTagWrites) {
    djcore::process::allow_active_procs();  // as a job starts, whatever an earlier test stopped
    korvel_test::TempDir dir;
    const fs::path ahead = dir.path() / "ahead", plain = dir.path() / "plain";
    fs::create_directories(ahead);
    fs::create_directories(plain);
    korvel_test::make_drums(ahead / "A - Drums.mp3", 124, 12);
    fs::copy_file(ahead / "A - Drums.mp3", plain / "A - Drums.mp3");
    korvel_test::make_drums(ahead / "B - Changed.mp3", 128, 12);

    for (const auto& file : djcore::tools::_audio_files(ahead)) {
        EXPECT_EQ(analyze::analyze_ahead(file, true, true, analyze::SourceLoudness::WithoutPeak),
                  AudioVerdict::Audio);
    }
    // Covers are written between the check and the analysis: the same audio.
    djcore::tags::_write_bpm_key_tags(ahead / "A - Drums.mp3", 99.0, "", "");
    // New audio under a kept name is analysed anew.
    korvel_test::make_drums(ahead / "B - Changed.mp3", 132, 12);

    const auto decodes = analyze::analysis_decodes();
    const auto lines = analyzed_lines(ahead);
    EXPECT_EQ(analyze::analysis_decodes(), decodes + 1);  // only the changed file
    ASSERT_EQ(lines.size(), 2u);
    const auto after_count = [](const std::string& l) { return l.substr(l.find("] ")); };
    EXPECT_EQ(after_count(lines[0]), after_count(analyzed_lines(plain).at(0)));  // as a plain run
    EXPECT_NE(lines[0].find("124 BPM"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("132 BPM"), std::string::npos) << lines[1];
    EXPECT_EQ(djcore::tags::_read_bpm_cam_tags(ahead / "A - Drums.mp3").bpm, 124);
}

TEST(AnalyzeAhead, TheWholeTrackGoesToTheGridAnalyzerAsItsOwnDecodeWithTheSameResults) {
    djcore::process::allow_active_procs();
    korvel_test::TempDir dir;
    const fs::path ahead = dir.path() / "ahead", plain = dir.path() / "plain";
    fs::create_directories(ahead);
    fs::create_directories(plain);
    // Longer than the tempo/key excerpt, which must stay the track's first 150 s.
    const fs::path file = ahead / "A - Long.flac";
    korvel_test::make_drums(file, 124, 160);
    fs::copy_file(file, plain / "A - Long.flac");

    std::vector<float> whole;
    EXPECT_EQ(analyze::analyze_ahead(file, true, true, analyze::SourceLoudness::WithoutPeak, {},
                                     [&](const std::vector<float>& mono) { whole = mono; }),
              AudioVerdict::Audio);
    EXPECT_NEAR(static_cast<double>(whole.size()), 160.0 * analyze::SR, analyze::SR / 10.0);
    EXPECT_TRUE(whole == djcore::gridan::decode_track(file).value_or(std::vector<float>{}));

    const auto after_count = [](const std::string& l) { return l.substr(l.find("] ")); };
    const auto lines = analyzed_lines(ahead);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(after_count(lines[0]), after_count(analyzed_lines(plain).at(0)));
}

TEST(AnalyzeAhead, VerdictsMatchThePlainCheckAndAStoppedCheckMovesNothing) {
    djcore::process::allow_active_procs();
    korvel_test::TempDir dir;
    korvel_test::make_drums(dir.path() / "good.mp3", 124, 3);
    korvel_test::write_text(dir.path() / "text.flac", "this is a text, not a FLAC file\n");
    korvel_test::write_text(dir.path() / "empty.m4a", "");
    const auto cut = korvel_test::read_text(dir.path() / "good.mp3").substr(0, 1500);
    korvel_test::write_text(dir.path() / "cut.mp3", cut);
    for (const auto& file : djcore::tools::_audio_files(dir.path())) {
        EXPECT_EQ(analyze::analyze_ahead(file, true, false), djcore::tools::_audio_verdict(file))
            << file;
    }

    // After Stop every new child is killed at once: no file may be taken for "not audio".
    djcore::process::cancel_active_procs();
    std::vector<std::string> lines;
    const auto moved = djcore::tools::set_aside_unreadable(
        dir.path(), [&](const std::string& l) { lines.push_back(l); },
        [](const fs::path& f) { return analyze::analyze_ahead(f, true, true); });
    djcore::process::allow_active_procs();
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(fs::exists(dir.path() / "good.mp3"));

    const auto again = djcore::tools::set_aside_unreadable(dir.path(), [](const std::string&) {});
    EXPECT_EQ(again, (std::vector<std::string>{"cut.mp3", "empty.m4a", "text.flac"}));
    EXPECT_TRUE(fs::exists(dir.path() / "not audio" / "text.flac"));
    EXPECT_TRUE(fs::exists(dir.path() / "good.mp3"));
}
