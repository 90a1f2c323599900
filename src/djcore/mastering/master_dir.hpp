#pragma once
// Mastering a set folder in place: every track becomes its FLAC master.

#include <filesystem>
#include <functional>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/mastering/club_master.hpp"

namespace djcore::mastering {

// Where a step that analyses the masters later takes their audio from the mastering runs
// instead of decoding the fresh files again: mono at `rate`, handed to `take` with the
// master's path on the worker that made it (so `take` may be called from several threads).
struct AnalysisTap {
    int rate = 0;
    std::function<void(const std::filesystem::path& master, const std::vector<float>& mono)> take;
};

// Number of files mastered; a lossy source is replaced by its FLAC master.
int master_dir(const std::filesystem::path& folder, const LogFn& log,
               const ProgressFn& progress = {}, const MasterSettings& settings = {},
               const AnalysisTap& tap = {});

// The same for chosen files of one folder (callers that must not master a file twice).
int master_files(const std::vector<std::filesystem::path>& files, const LogFn& log,
                 const ProgressFn& progress = {}, const MasterSettings& settings = {},
                 const AnalysisTap& tap = {});

}  // namespace djcore::mastering
