// Sample cutting: vocal segmentation, tempo and phase, names, the set folder's tempo and key,
// and the program's command line.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "djcore/process/process.hpp"
#include "djcore/sampler/sampler.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace sampler = djcore::sampler;
using sampler::Stereo;

constexpr double PI = std::numbers::pi;

// A tone (vibrato-free 300 Hz) during each [start, end) span in seconds, silence elsewhere.
Stereo voice(double total, const std::vector<std::pair<double, double>>& spans,
             double level = 0.5) {
    // n is the frame count, and left and right are interleaved, so the buffer holds 2 * n floats.
    const auto n = static_cast<std::size_t>(total * sampler::SR);
    Stereo out(2 * n, 0.0f);
    for (const auto& [a, b] : spans) {
        // Span bounds are truncated to whole samples and clipped at n, so a span that runs past
        // total simply stops at the end.
        for (auto i = std::size_t(a * sampler::SR); i < std::size_t(b * sampler::SR) && i < n;
             ++i) {
            const float v = float(level * std::sin(2 * PI * 300 * double(i) / sampler::SR));
            out[2 * i] = out[2 * i + 1] = v;
        }
    }
    return out;
}

std::string kinds(const std::vector<sampler::Candidate>& cs) {
    std::string out;
    for (const auto& c : cs)
        out += (out.empty() ? "" : " ") + c.kind + "@" + std::to_string(c.size).substr(0, 3);
    return out;
}

TEST(Sampler, VocalSegmentation) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> spans;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"pause of 0.15 s is bridged", {{1.0, 2.0}, {2.15, 3.0}}, "vocal@2.1"},
        {"pause of 0.25 s splits in two shouts", {{1.0, 2.0}, {2.25, 3.0}}, "shout@1.1 shout@0.8"},
        {"10 s is cut to 6.0 s", {{1.0, 11.0}}, "vocal@6.0"},
        {"0.2 s becomes a shout (frames and pads: 0.3 s)", {{1.0, 1.2}}, "shout@0.3"},
        {"0.1 s is dropped", {{1.0, 1.1}}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kinds(sampler::extract_vocals(voice(12, c.spans), 3, 3)), c.expected) << c.name;
    }
    EXPECT_TRUE(sampler::extract_vocals(voice(3, {}), 3, 3).empty()) << "silent vocals";
}

// Kick clicks at `bpm` for 30 s, starting `offset` seconds in.
std::vector<float> clicks(double bpm, double offset = 0.0) {
    // The buffer is mono: 30 seconds at SR, with one click every 60 / bpm seconds from offset
    // onwards.
    std::vector<float> mono(30 * sampler::SR, 0.0f);
    for (double t = offset; t < 30; t += 60.0 / bpm) {
        const auto at = std::size_t(t * sampler::SR);
        // Each click is a 400-sample burst that decays by e^(-i/80), about 0.7% of its start by
        // the end; the at + i bound keeps a click near the end inside the buffer.
        for (std::size_t i = 0; i < 400 && at + i < mono.size(); ++i) {
            mono[at + i] = float(std::exp(-double(i) / 80) * std::sin(0.3 * double(i)));
        }
    }
    return mono;
}

TEST(Sampler, TempoIsExactAcrossWholeLagsAndPhaseFindsTheBeat) {
    // Every whole BPM from 124 to 130 must come back exactly, not just close.
    for (int bpm = 124; bpm <= 130; ++bpm) EXPECT_EQ(sampler::estimate_bpm(clicks(bpm)), bpm);
    // One second of silence has no tempo and gives 0.
    EXPECT_EQ(sampler::estimate_bpm(std::vector<float>(sampler::SR, 0.0f)), 0);
    // The clicks start 0.1 s in, so the phase in samples divided by SR must be 0.1 s, within 20
    // ms.
    const std::size_t phase = sampler::_beat_phase_samples(clicks(120, 0.1), 120);
    EXPECT_NEAR(double(phase) / sampler::SR, 0.1, 0.02);
}

TEST(Sampler, RiffsKeepOnlyWindowsThatPassTheCheck) {
    // 20 s at 120 BPM (two-bar window: 4 s); tonal only in [4 s, 8 s), noise-free silence after.
    Stereo other = voice(20, {{4.0, 8.0}}, 0.4);
    const auto riffs = sampler::extract_riffs(other, 120, 0, 2);
    ASSERT_EQ(riffs.size(), 1u);
    // The kept riff covers the full window: 4 s of interleaved stereo, or 2 * 4 * SR floats.
    EXPECT_EQ(riffs[0].audio.size(), 2u * 4 * sampler::SR);
    EXPECT_TRUE(sampler::extract_riffs(voice(3, {{0, 3}}), 120, 0, 2).empty())
        << "stem shorter than a window";
}

TEST(Sampler, NamesAndTheSetFoldersTempoAndKey) {
    // The expected names show the format: stem, kind, size, index, and then the BPM zero-padded to
    // three digits plus the key in brackets. The size is given in bars for a riff and in seconds
    // with one decimal otherwise. A missing BPM prints 000, and a missing key is left out.
    EXPECT_EQ(sampler::_name("124 - 9A - Artist - Title", "riff", 2, 124, "9A", 1),
              "124 - 9A - Artist - Title - riff 2bar 1 (124 9A).wav");
    EXPECT_EQ(sampler::_name("Artist - Title", "vocal", 3.2, std::nullopt, std::nullopt, 1),
              "Artist - Title - vocal 3.2s 1 (000).wav");
    EXPECT_EQ(sampler::_name("A - B", "shout", 6, 98, std::nullopt, 2),
              "A - B - shout 6.0s 2 (098).wav");

    korvel_test::TempDir set;
    korvel_test::write_text(set.path() / "124 - 9A - Artist - Title.flac", "");
    korvel_test::write_text(set.path() / "Other - Song.mp3", "");
    // The stem matches a file in the folder whatever its extension, and that file's "124 - 9A"
    // prefix supplies the tempo and the key.
    const auto found = sampler::_bpm_cam_from_dir(set.path(), "124 - 9A - Artist - Title");
    EXPECT_EQ(found.bpm, 124);
    EXPECT_EQ(found.code, "9A");
    // A file name with no tempo prefix gives an empty bpm, and so does a folder that does not
    // exist.
    EXPECT_FALSE(sampler::_bpm_cam_from_dir(set.path(), "Other - Song").bpm);
    EXPECT_FALSE(sampler::_bpm_cam_from_dir(set.path() / "missing", "x").bpm);
}

TEST(Sampler, ProgramUsageMissingPathAndBpmOption) {
    const std::string program = std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/sampler";
    const auto usage = djcore::process::_run({program});
    // Exit code 64 is the sysexits usage code, and the usage line goes to standard output.
    EXPECT_EQ(usage.returncode, 64);
    EXPECT_NE(usage.out.find("sampler <file.stem.mp4 | folder> [--bpm N]"), std::string::npos);
    EXPECT_EQ(djcore::process::_run({program, "/no/such/folder"}).returncode, 1);
    korvel_test::TempDir empty;
    // Both the --bpm=N form and the --bpm N form must be accepted; on an empty folder the program
    // then exits 0 with a notice.
    for (const std::string bpm : {"--bpm=124", "--bpm"}) {
        std::vector<std::string> argv = {program, empty.path().string(), bpm};
        if (bpm == "--bpm") argv.push_back("124");
        const auto r = djcore::process::_run(argv);
        EXPECT_EQ(r.returncode, 0) << bpm << r.err;
        EXPECT_NE(r.out.find("No .stem.mp4 files found."), std::string::npos);
    }
}

}  // namespace
