// The club edit worked through in blocks gives exactly what the whole-track edit gives: the
// kick envelope scaled to its peak over the master's length, the bass ducked under it, the
// limiter's gain carried across blocks, and stems padded or cut to the master.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "djcore/stems/club.hpp"

namespace {

constexpr int EDIT_RATE = 44100;
using EditAudio = std::vector<float>;

// The edit on whole tracks, as it was first written: the oracle for the block-wise one.
std::array<EditAudio, 5> whole_track_edit(std::array<EditAudio, 4> parts, std::size_t frames) {
    const std::size_t length = 2 * frames;
    for (auto& p : parts) p.resize(length, 0.0f);
    auto& [drums, bass, other, vocals] = parts;
    std::vector<float> kick(frames);
    const float lp = 1.0f - std::exp(-2.0f * 3.14159265f * 150.0f / float(EDIT_RATE));
    const float kick_release = std::exp(-1.0f / (0.06f * float(EDIT_RATE)));
    float low = 0, level = 0, peak = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        low += lp * (0.5f * (drums[2 * i] + drums[2 * i + 1]) - low);
        const float a = std::fabs(low);
        level = a > level ? a : level * kick_release;
        kick[i] = level;
        peak = std::max(peak, level);
    }
    if (peak > 0) {
        for (float& e : kick) e /= peak;
    }
    for (std::size_t i = 0; i < length; ++i) {
        drums[i] *= 1.26f;
        bass[i] *= 1.0f - 0.5f * kick[i / 2];
        vocals[i] *= 0.84f;
    }
    EditAudio mix(length);
    for (std::size_t i = 0; i < length; ++i) mix[i] = drums[i] + bass[i] + other[i] + vocals[i];
    const float release = std::exp(-1.0f / (0.05f * float(EDIT_RATE)));
    float g = 1.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float p = std::max(std::fabs(mix[2 * i]), std::fabs(mix[2 * i + 1]));
        const float need = p > 0.98f ? 0.98f / p : 1.0f;
        g = need < g ? need : 1.0f - (1.0f - g) * release;
        g = std::min(g, need);
        for (std::size_t c = 2 * i; c < 2 * i + 2; ++c) {
            mix[c] *= g;
            for (auto& part : parts) part[c] *= g;
        }
    }
    return {mix, drums, bass, other, vocals};
}

EditAudio edit_tone(std::size_t frames, double freq, double amp, double pan = 0) {
    EditAudio s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amp * std::sin(2 * std::numbers::pi * freq * double(i) / EDIT_RATE);
        s[2 * i] = float(v * (1 - pan));
        s[2 * i + 1] = float(v * (1 + pan));
    }
    return s;
}

// Kicks every half second, loud enough with the rest to drive the limiter; the loudest kick
// lies past the master's end, so the envelope's peak must be taken within it.
EditAudio edit_kicks(std::size_t frames, std::size_t master_frames) {
    EditAudio s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i % (EDIT_RATE / 2)) / EDIT_RATE;
        const double amp = i >= master_frames ? 1.0 : 0.7;
        const double v = amp * std::sin(2 * std::numbers::pi * 55 * t) * std::exp(-t * 25);
        s[2 * i] = s[2 * i + 1] = float(v);
    }
    return s;
}

TEST(ClubEdit, BlocksGiveTheWholeTrackEdit) {
    const std::size_t master_frames = 2 * EDIT_RATE + 123;
    const EditAudio master(2 * master_frames, 0.1f);
    // Drums run on past the master (cut), vocals stop early (padded).
    const std::array<EditAudio, 4> parts = {
        edit_kicks(master_frames + 30000, master_frames), edit_tone(master_frames, 55, 0.4),
        edit_tone(master_frames, 660, 0.2, 0.8), edit_tone(master_frames - 20000, 440, 0.35)};
    const auto want = whole_track_edit(parts, master_frames);
    ASSERT_GT(*std::max_element(want[0].begin(), want[0].end()), 0.9f);

    for (std::size_t block : {std::size_t(1000), std::size_t(4096), std::size_t(1) << 20}) {
        const auto plan =
            djcore::stems::plan_club_edit(djcore::sampler::span_source(parts[0]),
                                          djcore::sampler::span_source(master), EDIT_RATE, block);
        EXPECT_EQ(plan.frames, master_frames);
        std::array<djcore::sampler::SampleSource, 4> sources;
        for (std::size_t s = 0; s < 4; ++s) sources[s] = djcore::sampler::span_source(parts[s]);
        std::array<EditAudio, 5> got;
        djcore::stems::edit_club_blocks(
            sources, plan, EDIT_RATE,
            [&](const std::array<std::span<const float>, 5>& piece) {
                for (std::size_t s = 0; s < 5; ++s)
                    got[s].insert(got[s].end(), piece[s].begin(), piece[s].end());
            },
            block);
        for (std::size_t s = 0; s < 5; ++s)
            EXPECT_EQ(got[s], want[s]) << "stream " << s << ", block " << block;
    }
}

}  // namespace
