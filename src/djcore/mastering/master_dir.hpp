#pragma once
// Mastering a set folder in place: every track becomes its FLAC master.

#include <filesystem>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/mastering/club_master.hpp"

namespace djcore::mastering {

// Number of files mastered; a lossy source is replaced by its FLAC master.
int master_dir(const std::filesystem::path& folder, const LogFn& log,
               const ProgressFn& progress = {}, const MasterSettings& settings = {});

// The same for chosen files of one folder (callers that must not master a file twice).
int master_files(const std::vector<std::filesystem::path>& files, const LogFn& log,
                 const ProgressFn& progress = {}, const MasterSettings& settings = {});

}  // namespace djcore::mastering
