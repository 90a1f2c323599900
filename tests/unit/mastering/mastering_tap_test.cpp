// The mastering run also hands the master's audio to the grid analysis (on the pool's worker
// that made it), so the grid step decodes nothing; tag writes in between keep it valid.

#include <gtest/gtest.h>

#include "djcore/beatgrid/analysis_memo.hpp"
#include "djcore/beatgrid/beatgrid.hpp"
#include "djcore/gridan/analyzer.hpp"
#include "djcore/mastering/master_dir.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/process/active_procs.hpp"
#include "djcore/tags/writers.hpp"
#include "support/temp_home.hpp"
#include "unit/analyze/audio_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using djcore::mastering::AnalysisTap;
using djcore::mastering::master_dir;

class MasteringTap : public korvel_test::TempHomeTest {};

TEST_F(MasteringTap, TheMasteringRunGivesTheGridAnalysisTheMasterWithoutAnotherDecode) {
    djcore::process::allow_active_procs();  // as a job starts, whatever an earlier test stopped
    korvel_test::TempDir dir;
    korvel_test::make_drums(dir.path() / "a.mp3", 124, 20);
    std::size_t taken = 0;
    const AnalysisTap tap{djcore::beatgrid::analysis_rate(),
                          [&](const fs::path& master, const std::vector<float>& mono) {
                              taken = mono.size();
                              djcore::beatgrid::remember_audio(master, mono, {});
                          }};
    ASSERT_EQ(master_dir(
                  dir.path(), [](const std::string&) {}, {}, {}, tap),
              1);
    const fs::path master = dir.path() / "a.flac";
    EXPECT_NEAR(static_cast<double>(taken), 20.0 * djcore::beatgrid::analysis_rate(), 2048);

    // ReplayGain is written between mastering and the grid step: the same audio.
    ASSERT_TRUE(djcore::tags::_write_replaygain_one(master, -3.0, 0.9));
    const std::string location = djcore::mixxxdb::location_text(master);
    const djcore::gridan::BpmRange range{70, 140};
    ASSERT_TRUE(djcore::beatgrid::hand_over_analysis(location, master, range));
    const auto handed = djcore::beatgrid::analyze_remembering(location, range, 44100);
    const auto fresh = djcore::gridan::analyze_file(master, range);
    ASSERT_TRUE(handed.grid && fresh.grid);
    EXPECT_DOUBLE_EQ(handed.grid->bpm, fresh.grid->bpm);
    EXPECT_NEAR(handed.grid->first_beat_sec, fresh.grid->first_beat_sec, 0.005);
    EXPECT_EQ(handed.grid->phrases.size(), fresh.grid->phrases.size());

    // Other audio under the master's name is the analyzer's to decode again.
    korvel_test::make_drums(master, 126, 20);
    EXPECT_FALSE(djcore::beatgrid::hand_over_analysis(location, master, range));
}

}  // namespace
