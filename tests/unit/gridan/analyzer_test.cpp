#include "djcore/gridan/analyzer.hpp"
#include "djcore/gridan/fast_log.hpp"
#include "djcore/gridan/warp_guard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "djcore/process/process.hpp"
#include "support/temp_home.hpp"
#include "unit/gridan/synth.hpp"

namespace {

using djcore::gridan::analyze_file;
using djcore::gridan::analyze_samples;
using djcore::gridan::BpmRange;
using korvel_test::SynthTrack;

// Distance from `sec` to the nearest downbeat of the true bars.
double off_downbeat(const SynthTrack& s, double sec) {
    const double bar = 4 * s.beat_sec();
    const double r = std::fmod(sec - s.first_downbeat_sec(), bar);
    return std::min(std::abs(r), bar - std::abs(r));
}

struct GridCase {
    const char* name;
    SynthTrack track;
    BpmRange range;
    double bpm;  // the truth folded into the range
};

class GridanTempo : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridanTempo, TempoExactAndFirstDownbeatOnTheBar) {
    const GridCase& c = GetParam();
    const auto a = analyze_samples(korvel_test::synthesise(c.track), c.range);
    ASSERT_TRUE(a.grid) << a.no_grid_reason;
    EXPECT_NEAR(a.grid->bpm, c.bpm, 0.01);
    // The "1" is the first downbeat at or after 0 s, on a true downbeat.
    EXPECT_GE(a.grid->first_beat_sec, 0.0);
    EXPECT_LT(a.grid->first_beat_sec, 4 * a.grid->beat_sec());
    EXPECT_LE(off_downbeat(c.track, a.grid->first_beat_sec), korvel_test::GRID_TOLERANCE_SEC)
        << "first downbeat " << a.grid->first_beat_sec << " truth " << c.track.first_downbeat_sec();
    if (c.bpm == c.track.bpm) {
        EXPECT_NEAR(a.grid->first_beat_sec, c.track.first_downbeat_sec(),
                    korvel_test::GRID_TOLERANCE_SEC);
    }
}

SynthTrack track(double bpm, double start_beat, bool snare = true) {
    SynthTrack s;
    s.bpm = bpm;
    s.start_beat = start_beat;
    s.snare = snare;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridanTempo,
    ::testing::Values(GridCase{"cut_mid_bar_124", track(124, 2.5), {70, 140}, 124},
                      GridCase{"on_the_bar_128", track(128, 0), {70, 140}, 128},
                      GridCase{"accent_free_126", track(126, 1, false), {70, 140}, 126},
                      GridCase{"folds_174_to_87", track(174, 3), {70, 140}, 87},
                      GridCase{"upper_end_included", track(140, 1, false), {70, 140}, 140},
                      GridCase{"lower_end_included", track(140, 1), {70, 70}, 70},
                      GridCase{"odd_tempo_122_5", track(122.5, 2), {70, 140}, 122.5},
                      // Tracked at half its tempo, possibly on the backbeats.
                      GridCase{"above_the_tracking_range_180", track(180, 1), {70, 140}, 90},
                      GridCase{"at_the_slow_end_90", track(90, 2), {70, 140}, 90},
                      // Tracked at 140, where every other beat has only a hi-hat: 70 is the beat.
                      GridCase{"slow_70_with_both_levels_in_range", track(70, 1), {70, 140}, 70},
                      GridCase{"kick_on_every_beat_140_stays", track(140, 2), {70, 140}, 140}),
    [](const auto& info) { return std::string(info.param.name); });

// The tracked beats feed the drift measures and the warp's time map: they must not carry the
// 23 ms feature frames' rounding (about 4 ms RMS).
TEST(GridanBeats, TrackedBeatsLieOnTheTrueBeatsWithinTwoAndAHalfMilliseconds) {
    for (const double bpm : {124.0, 128.0, 174.0}) {
        SynthTrack s = track(bpm, 0);
        s.seconds = 40;
        const auto a = analyze_samples(korvel_test::synthesise(s), {70, 140});
        ASSERT_GT(a.tracked_beats.size(), 32u) << bpm;
        // Distance to the nearest true beat, less its mean (a constant lag does not move a grid).
        std::vector<double> off;
        for (double t : a.tracked_beats) {
            const double r = std::remainder(t - s.first_downbeat_sec(), s.beat_sec());
            if (std::abs(r) < 0.035) off.push_back(r);
        }
        ASSERT_GT(off.size(), a.tracked_beats.size() * 9 / 10) << bpm;
        double mean = 0, sq = 0;
        for (double r : off) mean += r / static_cast<double>(off.size());
        for (double r : off) sq += (r - mean) * (r - mean) / static_cast<double>(off.size());
        EXPECT_LT(1000 * std::sqrt(sq), 2.5) << bpm;
    }
}

TEST(GridanNoGrid, SilenceShortClipAndBeatlessPadGiveAReason) {
    SynthTrack pad;
    pad.drums = false;
    SynthTrack clip;
    clip.seconds = 4;
    const std::vector<std::pair<std::vector<float>, std::string>> cases = {
        {std::vector<float>(22050 * 20, 0.0f), "silent"},
        {korvel_test::synthesise(clip), "under 8 seconds"},
        {korvel_test::synthesise(pad), "no steady beat"},
    };
    for (const auto& [samples, reason] : cases) {
        const auto a = analyze_samples(samples, {70, 140});
        EXPECT_FALSE(a.grid) << reason;
        EXPECT_NE(a.no_grid_reason.find(reason), std::string::npos) << a.no_grid_reason;
    }
}

TEST(GridanPhrases, ChangesAtFourBarStepsFindTheLeadEntryAndExit) {
    SynthTrack s = track(124, 2);
    s.seconds = 60;  // 31 bars
    s.lead_from_bar = 10;
    s.lead_to_bar = 22;
    const auto a = analyze_samples(korvel_test::synthesise(s), {70, 140});
    ASSERT_TRUE(a.grid) << a.no_grid_reason;
    const auto& p = a.grid->phrases;
    ASSERT_GE(p.size(), 4u);
    for (std::size_t i = 1; i < p.size(); ++i) {
        EXPECT_NEAR(p[i].sec - p[i - 1].sec, 16 * a.grid->beat_sec(), 1e-6);
    }
    // Beyond the track's own start, the two strongest changes are where the lead comes and goes.
    std::vector<djcore::gridan::PhraseChange> rest(p.begin(), p.end());
    std::erase_if(rest, [&](const auto& c) { return c.sec < a.grid->first_beat_sec + 0.1; });
    std::sort(rest.begin(), rest.end(), [](auto x, auto y) { return x.strength > y.strength; });
    ASSERT_GE(rest.size(), 2u);
    std::vector<double> top = {rest[0].sec, rest[1].sec};
    std::sort(top.begin(), top.end());
    EXPECT_NEAR(top[0], s.bar_sec(10), korvel_test::GRID_TOLERANCE_SEC);
    EXPECT_NEAR(top[1], s.bar_sec(22), korvel_test::GRID_TOLERANCE_SEC);
}

// A tempo that wanders by 2 % defeats one grid for the whole track; the grid still starts on
// the true "1" at the tempo of the first bars, where a DJ starts the track.
TEST(GridanDrift, AWanderingTempoStillGetsItsFirstDownbeatAndStartingTempo) {
    SynthTrack s = track(124, 2.5);
    s.seconds = 90;
    s.wander = 0.02;
    s.wander_period_sec = 40;
    const auto a = analyze_samples(korvel_test::synthesise(s), {70, 140});
    ASSERT_TRUE(a.grid) << a.no_grid_reason;
    EXPECT_NEAR(a.grid->first_beat_sec, s.first_downbeat_sec(), korvel_test::GRID_TOLERANCE_SEC);
    // Over the first 30 s the tempo is between 124 and 126.5 BPM.
    EXPECT_GT(a.grid->bpm, 123.5);
    EXPECT_LT(a.grid->bpm, 127);
}

TEST(GridanFile, DecodesMp3AtAnotherRateAndRefusesNonAudio) {
    korvel_test::TempDir dir;
    SynthTrack s = track(124, 2.5);
    s.rate = 44100;
    korvel_test::write_wav(dir.path() / "t.wav", korvel_test::synthesise(s), s.rate);
    const auto r = djcore::process::_run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i",
                                          (dir.path() / "t.wav").string(), "-b:a", "192k",
                                          (dir.path() / "t.mp3").string()});
    ASSERT_EQ(r.returncode, 0) << r.err;
    const auto a = analyze_file(dir.path() / "t.mp3", {70, 140});
    ASSERT_TRUE(a.grid) << a.no_grid_reason;
    EXPECT_NEAR(a.grid->bpm, 124, 0.01);
    EXPECT_NEAR(a.grid->first_beat_sec, s.first_downbeat_sec(), korvel_test::GRID_TOLERANCE_SEC);
    EXPECT_NEAR(a.duration_sec, 30, 0.1);

    std::ofstream(dir.path() / "text.mp3") << "not audio at all\n";
    const auto bad = analyze_file(dir.path() / "text.mp3", {70, 140});
    EXPECT_FALSE(bad.grid);
    EXPECT_NE(bad.no_grid_reason.find("cannot be decoded"), std::string::npos);
}

}  // namespace

namespace {

TEST(GridanWarpGuard, SteadyTracksAreLeftAloneDriftingOnesWarped) {
    struct Case {
        double bpm, wander, period;
        bool warp;
        const char* reason;
    } cases[] = {
        {124, 0, 40, false, "al strak"},
        {174, 0, 40, false, "al strak"},
        {124, 0.015, 20, true, "drifts"},
        {100, 0.015, 25, true, "drifts"},
    };
    for (const auto& c : cases) {
        SynthTrack s;
        s.bpm = c.bpm;
        s.seconds = 40;
        s.wander = c.wander;
        s.wander_period_sec = c.period;
        const auto a = analyze_samples(korvel_test::synthesise(s), {70, 140});
        const auto m = djcore::gridan::measure_drift(a.tracked_beats);
        const auto v = djcore::gridan::warp_guard(m);
        EXPECT_EQ(v.warp, c.warp) << c.bpm << " " << c.wander << ": " << v.reason;
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
        EXPECT_EQ(v.reason.find("strakgetrokken"), std::string::npos);
        EXPECT_NEAR(m.bpm, c.bpm, c.bpm * 0.005);
        if (c.warp) {
            EXPECT_GT(m.drift_pct, 1.0);
        } else {
            EXPECT_LE(m.wobble_rms_ms, 8.0);
        }
    }
    // Too few beats to judge: never warped.
    const auto few = djcore::gridan::warp_guard(djcore::gridan::measure_drift({0.5, 1.0, 1.5}));
    EXPECT_FALSE(few.warp);
}

// The bit split must hold across the whole float range and on both sides of each place where
// the mantissa wraps (powers of two and their √½ multiples), where an off-by-one in the
// exponent would be off by ln 2.
TEST(GridanFastLog, WithinAMillionthOfTheLibraryLog) {
    std::vector<float> xs = {1.0f, 2.0f, 0.5f, 1e-30f, 1e30f, 1.0000001f, 0.9999999f};
    for (double x = 1e-37; x < 1e37; x *= 1.37) xs.push_back(static_cast<float>(x));
    for (int e = -120; e <= 120; e += 7) {
        for (double m : {0.70710678, 1.41421356, 1.0}) {
            const auto at = static_cast<float>(std::ldexp(m, e));
            xs.push_back(std::nextafter(at, 0.0f));
            xs.push_back(at);
            xs.push_back(std::nextafter(at, 1e38f));
        }
    }
    for (float x : xs) {
        const double want = std::log(static_cast<double>(x));
        EXPECT_NEAR(djcore::gridan::fast_log(x), want, 1e-6 * std::abs(want) + 1e-12) << x;
    }
}

}  // namespace
