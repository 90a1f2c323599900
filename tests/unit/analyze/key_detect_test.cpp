/*
 * Tests key detection at three levels. A 12-bin chroma is matched against the major and minor
 * profiles to give a key name and a Camelot code. Whole files of synthesised chords go through
 * detect_key, and silence or too little audio gives an empty result. The harmonic detector is
 * tested on generated progressions with drums and detuning.
 */
#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "djcore/analyze/key_detect.hpp"
#include "djcore/analyze/key_harmonic.hpp"
#include "support/temp_home.hpp"
#include "tonal_synth.hpp"

using namespace djcore;
using namespace djcore::analyze;

// With every bin equal, the expected answer is C / 8B. An all-zero chroma gives an empty
// KeyResult.
TEST(Key, FlatChromaIsCMajor) {
    std::array<double, 12> flat;
    flat.fill(1.0);
    EXPECT_EQ(key_from_chroma(flat), (KeyResult{"C", "8B"}));
    EXPECT_EQ(key_from_chroma({}), KeyResult{});
}

TEST(Key, ProfilesThemselvesAreRecognisedOnEveryTonic) {
    // Each profile is rotated so that the tonic's bin receives the profile's first entry. For
    // tonic 2, bin 2 gets entry 0 and bin 1 gets entry 11. Adding 12 keeps the unsigned
    // subtraction from wrapping.
    for (std::size_t tonic = 0; tonic < 12; ++tonic) {
        std::array<double, 12> major{}, minor{};
        for (std::size_t k = 0; k < 12; ++k) {
            major[k] = KS_MAJOR[(k + 12 - tonic) % 12];
            minor[k] = KS_MINOR[(k + 12 - tonic) % 12];
        }
        EXPECT_EQ(key_from_chroma(major), (KeyResult{PITCHES[tonic], CAMELOT_MAJOR[tonic]}));
        EXPECT_EQ(key_from_chroma(minor),
                  (KeyResult{std::string(PITCHES[tonic]) + "m", CAMELOT_MINOR[tonic]}));
    }
}

TEST(Key, ChordsInKnownKeys) {
    korvel_test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<double> freqs;
        KeyResult want;
    } cases[] = {
        // Tonic loudest, then the triad and the scale's fifth/third an octave up.
        {"c-major", {130.81, 261.63, 329.63, 392.00, 523.25}, {"C", "8B"}},
        {"a-minor", {110.00, 220.00, 261.63, 329.63, 440.00}, {"Am", "8A"}},
        {"f-sharp-minor", {92.50, 185.00, 220.00, 277.18, 369.99}, {"F#m", "11A"}},
    };
    // Each chord is written to FLAC by ffmpeg, then decoded and analysed by detect_key.
    for (const auto& c : cases) {
        const auto file = dir.path() / (std::string(c.name) + ".flac");
        korvel_test::make_chord(file, c.freqs);
        EXPECT_EQ(detect_key(file), c.want) << c.name;
    }
}

TEST(Key, SilenceAndShortAudioGiveNothing) {
    korvel_test::TempDir dir;
    korvel_test::make_silence(dir.path() / "silent.wav", 5);
    EXPECT_EQ(detect_key(dir.path() / "silent.wav"), KeyResult{});
    EXPECT_EQ(key_from_samples(std::vector<float>(8000, 0.5f)), KeyResult{});
}

TEST(Key, TheHarmonicDetectorHearsPastDrumsAndDetuning) {
    // Tonic-heavy progressions in all 24 keys under a loud kick, hats, snare and bass, in tune
    // and 18 or 30 cents off: the classic detector takes some of them for their parallel key.
    const struct {
        double detune;
        bool drums;
        int key_step;  // every key, or every fifth one
    } groups[] = {{0, true, 1}, {18, true, 5}, {-30, false, 5}};
    for (const auto& g : groups) {
        for (int key = 0; key < 24; key += g.key_step) {
            korvel_test::TonalRecipe r;
            // Keys 0–11 are major and 12–23 are minor, both on tonic key % 12. The seed differs
            // per key, so each progression is different but repeatable.
            r.tonic = key % 12;
            r.minor = key >= 12;
            r.drums = g.drums;
            r.detune_cents = g.detune;
            r.seed = static_cast<unsigned>(key + 1);
            r.seconds = 16;
            const auto tonic = static_cast<std::size_t>(r.tonic);
            const KeyResult want =
                r.minor ? KeyResult{std::string(PITCHES[tonic]) + "m", CAMELOT_MINOR[tonic]}
                        : KeyResult{PITCHES[tonic], CAMELOT_MAJOR[tonic]};
            EXPECT_EQ(key_with(KeyDetector::Harmonic, korvel_test::synthesise_tonal(r)), want)
                << want.key.value_or("") << " detuned " << g.detune;
        }
    }
    // 30000 zero samples give no key.
    EXPECT_EQ(key_with(KeyDetector::Harmonic, std::vector<float>(30000, 0.0f)), KeyResult{});
}
