// The click preview: which part of a track it plays, where the high and low clicks fall, and
// its two errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "djcore/beatcheck/click_preview.hpp"
#include "djcore/common/atomic_file.hpp"
#include "support/temp_home.hpp"
#include "unit/analyze/audio_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::beatcheck;

TEST(BeatcheckWindow, Table) {
    struct Case {
        double duration;
        int section;
        PreviewWindow want;
    };
    const Case cases[] = {
        {10, 0, {0, 10}},   {14, 3, {0, 12}},     {200, 0, {16, 28}},   {200, 2, {70, 82}},
        {200, 6, {30, 42}}, {200, 5, {180, 192}}, {200, 4, {150, 162}}, {20, 0, {8, 20}},
        {0, 0, {16, 28}},   {-1, 3, {76, 88}},    {0, 7, {46, 58}},     {30, -2, {16, 28}},
    };
    for (const auto& c : cases) {
        const auto w = _beatcheck_window(c.duration, c.section);
        EXPECT_NEAR(w.start, c.want.start, 1e-9) << c.duration << " s, section " << c.section;
        EXPECT_NEAR(w.end, c.want.end, 1e-9) << c.duration << " s, section " << c.section;
    }
}

// The written preview's left channel.
std::vector<float> left_of(const fs::path& wav) {
    const std::string b = djcore::read_file(wav);
    std::vector<std::int16_t> pcm((b.size() - 44) / 2);
    std::memcpy(pcm.data(), b.data() + 44, pcm.size() * 2);
    std::vector<float> left;
    for (std::size_t i = 0; i < pcm.size(); i += 2) left.push_back(pcm[i] / 32767.0f);
    return left;
}

// Seconds into the preview of each click louder than `level`, found beat by beat.
std::vector<double> clicks_above(const std::vector<float>& left, double bpm, double first_offset,
                                 float level) {
    std::vector<double> at;
    const double period = 60.0 / bpm;
    for (double t = first_offset; t * 44100 < left.size(); t += period) {
        const auto from = static_cast<std::size_t>(t * 44100);
        const auto to = std::min(left.size(), from + 1984);
        float peak = 0;
        for (auto i = from; i < to; ++i) peak = std::max(peak, std::fabs(left[i]));
        if (peak > level) at.push_back(std::round(t * 1000) / 1000);
    }
    return at;
}

class ClickPreview : public ::testing::Test {
  protected:
    ClickPreview() { korvel_test::make_silence(silent, 40); }
    korvel_test::TempDir dir;
    const fs::path silent = dir.path() / "silent.wav";
};

TEST_F(ClickPreview, DownbeatsCountedBothWaysFromTheFirstBeat) {
    // 120 bpm, "1" at 20.0 s, window from 16 s: k = -8 at 16 s is a downbeat.
    struct Case {
        int offset;
        std::vector<double> high;
    };
    const Case cases[] = {
        {0, {0, 2, 4, 6, 8, 10}},
        {1, {0.5, 2.5, 4.5, 6.5, 8.5, 10.5}},
        {-1, {1.5, 3.5, 5.5, 7.5, 9.5, 11.5}},
    };
    for (const auto& c : cases) {
        const fs::path out = dir.path() / ("p" + std::to_string(c.offset) + ".wav");
        EXPECT_EQ(render_click_preview(silent, 120, 20.0, out, 0.0, 4, c.offset), out);
        const auto left = left_of(out);
        ASSERT_EQ(left.size(), 12u * 44100);
        EXPECT_EQ(clicks_above(left, 120, 0, 0.8f), c.high) << "offset " << c.offset;
        // Every beat clicks: 24 beats in 12 s.
        EXPECT_EQ(clicks_above(left, 120, 0, 0.3f).size(), 24u) << "offset " << c.offset;
    }
}

TEST_F(ClickPreview, NoGridNoClicksAndAMeasuredSection) {
    const fs::path plain = dir.path() / "plain.wav";
    render_click_preview(silent, 120, std::nullopt, plain);
    const auto left = left_of(plain);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));

    // Section 3 of an unknown duration needs the real one: 40 s gives 22 to 34 s, where the
    // beats of a grid from 0 s fall on whole and half seconds.
    const fs::path measured = dir.path() / "measured.wav";
    render_click_preview(silent, 120, 0.0, measured, 0.0, 4, 0, 3);
    const auto m = left_of(measured);
    ASSERT_EQ(m.size(), 12u * 44100);
    EXPECT_EQ(clicks_above(m, 120, 0, 0.8f), (std::vector<double>{0, 2, 4, 6, 8, 10}));
}

TEST_F(ClickPreview, MissingFileAndNothingDecoded) {
    auto error_of = [&](const fs::path& p) {
        try {
            render_click_preview(p, 120, 0.0, dir.path() / "x.wav");
        } catch (const djcore::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(error_of(dir.path() / "gone.mp3"),
              "file missing on disk: gone.mp3\nThe Mixxx row points to a moved or deleted file — "
              "repair the set (or remove the row in Mixxx).");
    korvel_test::write_text(dir.path() / "text.mp3", "not audio at all");
    EXPECT_EQ(error_of(dir.path() / "text.mp3"), "could not decode audio: text.mp3");
    EXPECT_FALSE(fs::exists(dir.path() / "x.wav"));
}

}  // namespace
