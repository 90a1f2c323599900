#pragma once
// Beat grids, hot cues and loops written into Mixxx by the grid analyzer program, for a whole
// playlist or one file. Every call is a logged skip (false) when the program is missing or
// Mixxx runs.

#include <filesystem>
#include <string>
#include <vector>

#include "djcore/beatgrid/noise_filter.hpp"
#include "djcore/beatgrid/program.hpp"
#include "djcore/beatgrid/runner.hpp"
#include "djcore/beats/cues.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/gridan/grid.hpp"

namespace djcore::beatgrid {

struct TempoRange {
    int low = 70;
    int high = 140;
    bool operator==(const TempoRange&) const = default;
};

inline constexpr const char* GRID_WHAT = "Beatgrid analysis";
inline constexpr const char* GRID_ACTION = "analyzing beatgrid";
inline constexpr const char* CUES_WHAT = "Cues";
inline constexpr const char* CUES_ACTION = "finding hotcues + loops";

bool write_beatgrids(const std::string& playlist, TempoRange range, const LogFn& log,
                     const ProgressFn& progress);
bool write_cues(const std::string& playlist, TempoRange range, const LogFn& log,
                const ProgressFn& progress, beats::LoopMode mode = beats::LoopMode::Types,
                bool use_mixxx_grid = false);
bool write_beatgrid_one(const std::filesystem::path& path, TempoRange range, const LogFn& log);
// Analyses the files on every core ahead of the per-track runs, which then find the results
// remembered. Analyses this process already made (`remember_audio`) are handed over instead,
// and only the other files are decoded. Prints nothing; when it cannot run, the per-track runs
// simply do the work.
void look_ahead(const std::vector<std::filesystem::path>& files, TempoRange range);

// The rate `remember_audio` takes its mono audio at (the analyzer's own).
int analysis_rate();
// Analyses the file's audio the engine already holds (a mastering run's or the check's) for a
// later look-ahead, and gives the analysis; callable from several threads.
gridan::Analysis remember_audio(const std::filesystem::path& file, const std::vector<float>& mono,
                                TempoRange range);
bool write_cues_one(const std::filesystem::path& path, TempoRange range, const LogFn& log,
                    beats::LoopMode mode = beats::LoopMode::Types, bool use_mixxx_grid = false);

}  // namespace djcore::beatgrid
