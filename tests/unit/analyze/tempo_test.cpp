#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "djcore/analyze/tempo.hpp"
#include "support/temp_home.hpp"

using namespace djcore::analyze;

TEST(Tempo, FoldingAndHalfToEvenRounding) {
    const std::pair<double, int> cases[] = {{170, 85},    {60, 120},    {159.5, 160}, {80.5, 80},
                                            {199.5, 100}, {127.5, 128}, {126.5, 126}};
    for (const auto& [in, want] : cases) EXPECT_EQ(fold_bpm(in), want) << in;
    EXPECT_EQ(fold_bpm(174, 100, 200), 174);
}

TEST(Tempo, ExactClubTempiFromDrumPatterns) {
    korvel_test::TempDir dir;
    for (double bpm : {124.0, 126.0, 128.0, 130.0}) {
        const auto file = dir.path() / ("drums-" + std::to_string(static_cast<int>(bpm)) + ".wav");
        korvel_test::make_drums(file, bpm);
        EXPECT_EQ(detect_bpm(file), static_cast<int>(bpm)) << bpm;
    }
}

TEST(Tempo, FastAndSlowPatternsFoldIntoTheRange) {
    korvel_test::TempDir dir;
    korvel_test::make_drums(dir.path() / "dnb.mp3", 174);
    EXPECT_EQ(detect_bpm(dir.path() / "dnb.mp3"), 87);
    EXPECT_EQ(detect_bpm(dir.path() / "dnb.mp3", 100, 200), 174);
    korvel_test::make_drums(dir.path() / "slow.wav", 60);
    EXPECT_EQ(detect_bpm(dir.path() / "slow.wav"), 120);
}

TEST(Tempo, NothingForShortSilentOrBrokenAudio) {
    korvel_test::TempDir dir;
    korvel_test::make_drums(dir.path() / "short.wav", 128, 4);
    korvel_test::make_silence(dir.path() / "silent.wav", 10);
    korvel_test::write_text(dir.path() / "broken.mp3", "not audio");
    EXPECT_EQ(detect_bpm(dir.path() / "short.wav"), std::nullopt);
    EXPECT_EQ(detect_bpm(dir.path() / "silent.wav"), std::nullopt);
    EXPECT_EQ(detect_bpm(dir.path() / "broken.mp3"), std::nullopt);
}
