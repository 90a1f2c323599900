// The built-in splitter on a mix whose sources are known: kick clicks, a 55 Hz bass, a centred
// vibrato tone and a chord panned hard left.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "djcore/stems/dsp_splitter.hpp"
#include "unit/stems/stem_audio.hpp"

namespace {

constexpr int RATE = 44100;
constexpr double PI = std::numbers::pi;

struct Split {
    std::array<std::vector<float>, 4> stems;  // drums, bass, other, vocals
    int pieces = 0;
};

Split split(const std::vector<float>& mix) {
    Split out;
    djcore::stems::split_dsp(mix, RATE, [&](const std::array<std::span<const float>, 4>& piece) {
        ++out.pieces;
        for (int s = 0; s < 4; ++s)
            out.stems[s].insert(out.stems[s].end(), piece[s].begin(), piece[s].end());
    });
    return out;
}

double worst_sum_error(const Split& s, const std::vector<float>& mix) {
    double worst = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        const double sum = double(s.stems[0][i]) + s.stems[1][i] + s.stems[2][i] + s.stems[3][i];
        worst = std::max(worst, std::fabs(sum - mix[i]));
    }
    return worst;
}

std::vector<float> test_mix(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * RATE);
    std::vector<float> mix(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / RATE;
        // A click every half second (120 BPM): one sample of full scale, decaying fast.
        const double since = std::fmod(t, 0.5);
        const double kick = since < 0.002 ? std::exp(-since * 3000) * (i % 2 ? 1 : -1) : 0.0;
        const double bass = 0.3 * std::sin(2 * PI * 55 * t);
        const double voice = 0.2 * std::sin(2 * PI * 440 * t + 0.5 * std::sin(2 * PI * 5 * t));
        const double chord = 0.1 * (std::sin(2 * PI * 659.3 * t) + std::sin(2 * PI * 830.6 * t) +
                                    std::sin(2 * PI * 987.8 * t));
        mix[2 * i] = float(kick + bass + voice + chord);
        mix[2 * i + 1] = float(kick + bass + voice);
    }
    return mix;
}

TEST(DspSplitter, StemsAddUpToTheMixAndEachSourceLandsInItsStem) {
    const auto mix = test_mix(4.0);
    const Split s = split(mix);
    for (const auto& stem : s.stems) ASSERT_EQ(stem.size(), mix.size());
    EXPECT_LT(worst_sum_error(s, mix), 1e-4);

    // Share of a source's tone (or, for the clicks, of the band only they reach) per stem.
    const auto share = [&](int stem, double freq, int channel) {
        double total = 0;
        for (const auto& st : s.stems) total += korvel_test::tone_power(st, freq, channel);
        return korvel_test::tone_power(s.stems[stem], freq, channel) / total;
    };
    EXPECT_GT(share(1, 55, 2), 0.8) << "bass";
    EXPECT_GT(share(3, 440, 1), 0.6) << "centred voice";
    EXPECT_GT(share(2, 830.6, 0), 0.6) << "panned chord";
    EXPECT_GT(share(0, 9000, 2), 0.6) << "clicks";
}

// 15 s spans three blocks of the spectrum (256 frames, about 6 s each): the seams must neither
// drop nor double sound, and the last block separates as well as the first.
TEST(DspSplitter, AMixLongerThanOneBlockAddsUpAcrossTheSeams) {
    const auto mix = test_mix(15.0);
    const Split s = split(mix);
    EXPECT_GE(s.pieces, 3);
    for (const auto& stem : s.stems) ASSERT_EQ(stem.size(), mix.size());
    EXPECT_LT(worst_sum_error(s, mix), 1e-4);

    const std::size_t tail = mix.size() - 2 * std::size_t(3 * RATE);
    const auto share = [&](int stem, double freq, int channel) {
        double total = 0;
        for (const auto& st : s.stems) {
            total += korvel_test::tone_power(std::span(st).subspan(tail), freq, channel);
        }
        return korvel_test::tone_power(std::span(s.stems[stem]).subspan(tail), freq, channel) /
               total;
    };
    EXPECT_GT(share(1, 55, 2), 0.8) << "bass";
    EXPECT_GT(share(3, 440, 1), 0.6) << "centred voice";
}

TEST(DspSplitter, SilenceMonoAndTinyInputsStayFinite) {
    struct Case {
        const char* name;
        std::vector<float> audio;
    };
    std::vector<float> mono = test_mix(1.0);
    for (std::size_t i = 0; i < mono.size(); i += 2) mono[i + 1] = mono[i];
    const std::vector<Case> cases = {
        {"silence", std::vector<float>(2 * RATE, 0.0f)},
        {"mono", mono},
        {"three frames", {0.5f, 0.5f, -0.5f, -0.5f, 0.25f, 0.25f}},
    };
    for (const auto& c : cases) {
        const Split s = split(c.audio);
        for (const auto& st : s.stems) ASSERT_EQ(st.size(), c.audio.size()) << c.name;
        for (std::size_t i = 0; i < c.audio.size(); ++i) {
            double sum = 0;
            for (const auto& st : s.stems) {
                ASSERT_TRUE(std::isfinite(st[i])) << c.name;
                sum += st[i];
            }
            ASSERT_NEAR(sum, c.audio[i], 1e-4) << c.name << " at " << i;
        }
    }
}

}  // namespace
