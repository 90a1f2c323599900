// The shared WAV writer: header, fades, normalisation, mono doubling and the refusals.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "djcore/common/atomic_file.hpp"
#include "djcore/sampler/wav_writer.hpp"
#include "support/temp_home.hpp"

namespace {

using djcore::sampler::write_wav;
namespace fs = std::filesystem;

// Skips the 44-byte header that write_wav produces and reads the rest as native-order 16-bit
// samples.
std::vector<std::int16_t> pcm_of(const std::string& bytes) {
    std::vector<std::int16_t> out((bytes.size() - 44) / 2);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
}

// Reads a 32-bit header field at byte offset at in host byte order.
std::uint32_t u32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(WavWriter, StereoHeaderFadesAndPeak) {
    korvel_test::TempDir dir;
    // One second of constant 0.5 on the left, -0.25 on the right.
    std::vector<float> audio;
    for (int i = 0; i < 44100; ++i) audio.insert(audio.end(), {0.5f, -0.25f});
    const fs::path out = dir.path() / "new" / "clip.wav";
    ASSERT_TRUE(write_wav(out, audio));
    const std::string b = djcore::read_file(out);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The RIFF size counts every byte after its own first 8.
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(b, 24), 44100u);
    // The byte rate is the sample rate times 4, because there are two channels of 2 bytes each.
    EXPECT_EQ(u32(b, 28), 44100u * 4);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(u32(b, 40), 44100u * 4);
    const auto pcm = pcm_of(b);
    // 44 frames of ramp from 0 to 1 at each end; the peak becomes 0.97.
    EXPECT_EQ(pcm[0], 0);
    // The louder channel, at 0.5, is scaled to 0.97 of full scale, so the right channel at -0.25
    // ends up at minus half of that.
    const double full = 0.97 * 32767;
    EXPECT_NEAR(pcm[43 * 2], full, 1.0);
    EXPECT_NEAR(pcm[22 * 2], full * 22.0 / 43.0, 1.0);
    EXPECT_NEAR(pcm[1000 * 2], full, 1.0);
    EXPECT_NEAR(pcm[1000 * 2 + 1], -full / 2, 1.0);
    // The tail ramp mirrors the head: 21 frames before the last frame, the gain is 21/43.
    EXPECT_NEAR(pcm[pcm.size() - 2 - 2 * 21], full * 21.0 / 43.0, 1.0);
    EXPECT_EQ(pcm[pcm.size() - 2], 0);
}

TEST(WavWriter, SilenceMonoAndTooShort) {
    korvel_test::TempDir dir;
    const std::vector<float> silent(2000, 0.0f);
    ASSERT_TRUE(write_wav(dir.path() / "s.wav", silent));
    for (auto v : pcm_of(djcore::read_file(dir.path() / "s.wav"))) ASSERT_EQ(v, 0);

    // Mono is doubled; without normalisation a value above 1 is clipped.
    const std::vector<float> mono(200, 1.5f);
    ASSERT_TRUE(write_wav(dir.path() / "m.wav", mono, 1, 44100, 0.0, std::nullopt));
    const auto pcm = pcm_of(djcore::read_file(dir.path() / "m.wav"));
    // A channel count of 1 writes each value to both channels, so 200 values give 400 samples, and
    // 1.5 clips to 32767.
    ASSERT_EQ(pcm.size(), 400u);
    EXPECT_EQ(pcm[0], 32767);
    EXPECT_EQ(pcm[399], 32767);

    // A single stereo frame is too short to write, so write_wav returns false and creates no file.
    EXPECT_FALSE(write_wav(dir.path() / "one.wav", std::vector<float>{0.1f, 0.1f}));
    EXPECT_FALSE(fs::exists(dir.path() / "one.wav"));
}

}  // namespace
