#include "djcore/gridan/cue_plan.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace djcore::gridan;

// 120 BPM: a phrase of 16 beats is 8 s. Six phrases from 1 s.
Grid six_phrases(const std::vector<double>& strength, const std::vector<double>& energy) {
    Grid g;
    g.bpm = 120;
    g.first_beat_sec = 1;
    for (std::size_t i = 0; i < strength.size(); ++i) {
        g.phrases.push_back({1 + 8.0 * static_cast<double>(i), strength[i], energy[i], {}});
    }
    return g;
}

std::map<std::string, double> loops_by_label(const std::vector<PlannedCue>& plan) {
    std::map<std::string, double> out;
    for (const auto& c : plan) {
        if (c.kind == CueKind::Loop) out[c.label] = c.pos_sec;
    }
    return out;
}

TEST(GridanCuePlan, HotCuesAtTheStrongestChangesInTimeOrderThenLoopsInTheirOwnSlots) {
    const Grid g = six_phrases({5, 0.1, 0.9, 0.2, 0.8, 0.7}, {-1, -1, 0, -1, -0.5, -0.5});
    const auto plan = plan_cues(g, 60, djcore::beats::LoopMode::Best);
    std::vector<double> hot;
    for (const auto& c : plan) {
        if (c.kind == CueKind::HotCue) {
            EXPECT_EQ(c.slot, static_cast<int>(hot.size()));
            EXPECT_EQ(c.len_sec, 0);
            hot.push_back(c.pos_sec);
        } else {
            EXPECT_GE(c.slot, 4);
            EXPECT_EQ(c.len_sec, 8 * 0.5);  // whole beats
        }
    }
    EXPECT_EQ(hot, (std::vector<double>{1, 17, 33, 41}));
    EXPECT_EQ(plan.front().label, "Intro");
    EXPECT_EQ(plan[1].label, "Drop");  // the energy steps up there
    // A short track gets fewer loops, never loops past its end.
    for (const auto& c : plan_cues(g, 20, djcore::beats::LoopMode::Best)) {
        if (c.kind == CueKind::Loop) {
            EXPECT_LE(c.pos_sec + c.len_sec, 20);
        }
    }
}

TEST(GridanCuePlan, TypedLoopsFollowTheVocalsOfAStemFileElseTheMix) {
    Grid g = six_phrases({1, 1, 1, 1, 1, 1}, {-2, -1, 0.5, -1.5, -0.2, -0.4});
    const auto by_mix = loops_by_label(plan_cues(g, 60, djcore::beats::LoopMode::Types));
    EXPECT_EQ(by_mix.at("Chorus"), 17);     // the loudest phrase
    EXPECT_EQ(by_mix.at("Bare beat"), 1);   // the quietest
    EXPECT_EQ(by_mix.at("Shout"), 33);      // the next loudest
    EXPECT_EQ(by_mix.at("In-between"), 9);  // nearest the middle of the levels left

    // The vocal stream: loud at 33 s, silent at 1 s and 41 s.
    std::vector<float> vocals(22050 * 60, 0.0f);
    const auto sing = [&](double from, double to, float level) {
        for (auto i = static_cast<std::size_t>(from * 22050);
             i < static_cast<std::size_t>(to * 22050); ++i) {
            vocals[i] = (i % 2 ? level : -level);
        }
    };
    sing(9, 17, 0.1f);
    sing(17, 25, 0.2f);
    sing(25, 33, 0.05f);
    sing(33, 41, 0.5f);
    add_vocal_levels(g, vocals);
    EXPECT_NEAR(*g.phrases[4].vocal, 0.5, 1e-6);
    const auto by_voice = loops_by_label(plan_cues(g, 60, djcore::beats::LoopMode::Types));
    EXPECT_EQ(by_voice.at("Chorus"), 33);
    EXPECT_EQ(by_voice.at("Bare beat"), 1);
    EXPECT_EQ(by_voice.at("Shout"), 17);
}

}  // namespace
