/*
 * Tests tempo estimation from the outside in. It covers the folding and rounding of a raw tempo,
 * whole files of drum patterns written to a temporary folder, files that must give no tempo, and
 * in-memory sample buffers in four-on-the-floor and twelve-eight meters. Expected values are whole
 * BPM after folding into the default range unless a test passes its own range.
 */
#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "djcore/analyze/tempo.hpp"
#include "support/temp_home.hpp"
#include "unit/gridan/synth.hpp"

using namespace djcore::analyze;

TEST(Tempo, FoldingAndHalfToEvenRounding) {
    // The raw tempo is folded into the default range, then rounded half to even. 170 halves to 85
    // and 60 doubles to 120. 199.5 lands on 100, and 80.5 and 159.5 stay where they are. Ties go
    // to the even neighbour: 127.5 becomes 128, but 126.5 becomes 126 and 80.5 becomes 80.
    const std::pair<double, int> cases[] = {{170, 85},    {60, 120},    {159.5, 160}, {80.5, 80},
                                            {199.5, 100}, {127.5, 128}, {126.5, 126}};
    for (const auto& [in, want] : cases) EXPECT_EQ(fold_bpm(in), want) << in;
    // With an explicit range of 100 to 200, 174 is already inside and is returned unchanged.
    EXPECT_EQ(fold_bpm(174, 100, 200), 174);
}

TEST(Tempo, ExactClubTempiFromDrumPatterns) {
    korvel_test::TempDir dir;
    for (double bpm : {124.0, 126.0, 128.0, 130.0}) {
        const auto file = dir.path() / ("drums-" + std::to_string(static_cast<int>(bpm)) + ".wav");
        korvel_test::make_drums(file, bpm);
        // The written tempo must come back exactly as a whole number, not off by one.
        EXPECT_EQ(detect_bpm(file), static_cast<int>(bpm)) << bpm;
    }
}

TEST(Tempo, FastAndSlowPatternsFoldIntoTheRange) {
    korvel_test::TempDir dir;
    korvel_test::make_drums(dir.path() / "dnb.mp3", 174);
    // The default range halves 174 to 87. The call below, with a 100 to 200 range, keeps it at
    // 174.
    EXPECT_EQ(detect_bpm(dir.path() / "dnb.mp3"), 87);
    EXPECT_EQ(detect_bpm(dir.path() / "dnb.mp3", 100, 200), 174);
    korvel_test::make_drums(dir.path() / "slow.wav", 60);
    // A 60 BPM pattern is doubled to 120 rather than reported as 60.
    EXPECT_EQ(detect_bpm(dir.path() / "slow.wav"), 120);
}

TEST(Tempo, NothingForShortSilentOrBrokenAudio) {
    korvel_test::TempDir dir;
    korvel_test::make_drums(dir.path() / "short.wav", 128, 4);
    korvel_test::make_silence(dir.path() / "silent.wav", 10);
    korvel_test::write_text(dir.path() / "broken.mp3", "not audio");
    // The short pattern, the silent file and the text file named as audio each give nullopt rather
    // than a guessed tempo.
    EXPECT_EQ(detect_bpm(dir.path() / "short.wav"), std::nullopt);
    EXPECT_EQ(detect_bpm(dir.path() / "silent.wav"), std::nullopt);
    EXPECT_EQ(detect_bpm(dir.path() / "broken.mp3"), std::nullopt);
}

namespace {

// Twelve-eight at `bpm` dotted quarters: a kick on each beat, a hat on every eighth (three per
// beat) and a snare on every second beat. Mono 22050 Hz.
std::vector<float> compound_meter(double bpm, double seconds = 40) {
    const double beat = 60.0 / bpm;
    // A dotted quarter holds three eighths, so the hat period is a third of the beat.
    const double eighth = beat / 3;
    // Length is seconds times 22050. With the default 40 seconds that is 882000 samples.
    std::vector<float> out(static_cast<std::size_t>(seconds * 22050));
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / 22050;
        // A fixed seed and linear congruential step make the noise the same on every run, so the
        // expected tempo never depends on chance.
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits of the 32-bit state, divided by 2^24, give a value in [0, 1);
        // subtracting 0.5 centres it on zero.
        const double white = static_cast<double>(noise >> 8) / (1 << 24) - 0.5;
        const double in_beat = std::fmod(t, beat);
        const double in_eighth = std::fmod(t, eighth);
        // Odd beat indices get the snare, so it falls on every second beat.
        const bool snare_beat = static_cast<long>(t / beat) % 2 == 1;
        // A 55 Hz kick restarts at each beat and decays with exp(-14 t) inside it.
        double v = 0.7 * std::sin(2 * M_PI * 55 * in_beat) * std::exp(-in_beat * 14);
        v += 0.2 * white * std::exp(-in_eighth * 60);
        if (snare_beat) v += 0.35 * white * std::exp(-in_beat * 20);
        // The peak sum is about 0.7 + 0.1 + 0.175 = 0.975, so halving keeps samples near 0.49,
        // well inside [-1, 1].
        out[i] = static_cast<float>(0.5 * v);
    }
    return out;
}

}  // namespace

TEST(Tempo, NoTwoToThreeErrorsAndCompoundMetersKeepTheirTempo) {
    // Accent-free four-on-the-floor and swung grooves that a prior around 110 BPM pulls to 2/3
    // of their tempo, and tempi that must not move.
    const struct {
        double bpm;
        bool snare;
    } fours[] = {{149, false}, {134, false}, {126, true}, {124, true}, {128, false}, {130, true}};
    for (const auto& c : fours) {
        korvel_test::SynthTrack s;
        s.bpm = c.bpm;
        s.snare = c.snare;
        s.seconds = 40;
        s.rate = 22050;
        // bpm_from_samples takes the buffer directly, so no file is written or decoded.
        EXPECT_EQ(bpm_from_samples(korvel_test::synthesise(s)), static_cast<int>(c.bpm)) << c.bpm;
    }
    for (const double bpm : {120.0, 100.0}) {
        // Hats fall three per beat, yet the reported tempo must be the dotted-quarter rate passed
        // in.
        EXPECT_EQ(bpm_from_samples(compound_meter(bpm)), static_cast<int>(bpm)) << "12/8 " << bpm;
    }
}
