#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "djcore/analyze/key_detect.hpp"
#include "support/temp_home.hpp"

using namespace djcore;
using namespace djcore::analyze;

TEST(Key, FlatChromaIsCMajor) {
    std::array<double, 12> flat;
    flat.fill(1.0);
    EXPECT_EQ(key_from_chroma(flat), (KeyResult{"C", "8B"}));
    EXPECT_EQ(key_from_chroma({}), KeyResult{});
}

TEST(Key, ProfilesThemselvesAreRecognisedOnEveryTonic) {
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
