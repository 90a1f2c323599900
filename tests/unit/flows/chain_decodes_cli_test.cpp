// `korvel local` with every offline step on decodes each track as few times as the chain needs:
// the check, the tempo/key analysis and the tempo lock's assessment share one decode, and the
// mastering run also feeds the grid analyzer — two ffmpeg runs per track, no more.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "djcore/process/process.hpp"
#include "support/temp_home.hpp"
#include "unit/analyze/audio_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

class ChainDecodesCli : public korvel_test::TempHomeTest {};

TEST_F(ChainDecodesCli, EveryOfflineStepRunsFfmpegTwicePerTrack) {
    korvel_test::TempDir in, shim;
    fs::create_directories(home() / ".mixxx");
    fs::copy_file(fs::path(KORVEL_SHARED_FIXTURES) / "mixxx/mixxxdb-2.3.3-empty.sqlite",
                  home() / ".mixxx/mixxxdb.sqlite");
    korvel_test::make_drums(in.path() / "Alpha - One.mp3", 124, 20);
    korvel_test::make_drums(in.path() / "Beta - Two.flac", 128, 20);

    const auto real = djcore::process::_run({"sh", "-c", "command -v ffmpeg"});
    ASSERT_EQ(real.returncode, 0);
    const fs::path runs = shim.path() / "runs.txt";
    const std::string ffmpeg = real.out.substr(0, real.out.find('\n'));
    korvel_test::write_text(
        shim.path() / "ffmpeg",
        "#!/bin/sh\necho \"$*\" >> '" + runs.string() + "'\nexec " + ffmpeg + " \"$@\"\n", true);
    const char* path = std::getenv("PATH");
    korvel_test::ScopedEnv counted("PATH", shim.path().string() + ":" + (path ? path : ""));

    std::vector<std::string> argv = {std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel",
                                     "local", in.path().string(), "--name", "Counted"};
    for (const char* step : {"opt_bpm", "opt_key", "opt_harm", "opt_energy", "opt_master",
                             "opt_replaygain", "opt_warp", "opt_beatgrid", "opt_cues"}) {
        argv.insert(argv.end(), {"--set", std::string(step) + "=true"});
    }
    for (const char* off : {"opt_covers", "opt_stems", "opt_export"})
        argv.insert(argv.end(), {"--set", std::string(off) + "=false"});
    const auto run = djcore::process::_run(argv);
    ASSERT_EQ(run.returncode, 0) << run.out << run.err;

    // Every step did its work: tempo locked or not, mastered, grids and cues in Mixxx.
    EXPECT_NE(run.out.find("2/2 tracks mastered."), std::string::npos) << run.out;
    std::size_t grids = 0;
    for (std::size_t at = 0; (at = run.out.find("grid written to Mixxx", at)) != std::string::npos;
         ++at)
        ++grids;
    EXPECT_EQ(grids, 2u) << run.out;
    EXPECT_NE(run.out.find("Tempo-locking done"), std::string::npos) << run.out;
    for (const char* name : {"Alpha - One.mp3", "Beta - Two.flac"}) {
        EXPECT_NE(run.out.find(std::string("  [1] ") + name + "\n      not warped: "),
                  std::string::npos)
            << run.out;
    }

    std::ifstream log(runs);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_LE(lines.size(), 4u) << all;
    // The counting reached the chain's own runs: both mastering runs went through it.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("-filter_complex") != std::string::npos;
                            }),
              2)
        << all;
}

}  // namespace
