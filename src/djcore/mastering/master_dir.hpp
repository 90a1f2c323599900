#pragma once
// Mastering a set folder in place: every track becomes its FLAC master.

#include <filesystem>

#include "djcore/common/callbacks.hpp"
#include "djcore/mastering/club_master.hpp"

namespace djcore::mastering {

// Number of files mastered; a lossy source is replaced by its FLAC master.
int master_dir(const std::filesystem::path& folder, const LogFn& log,
               const ProgressFn& progress = {}, const MasterSettings& settings = {});

}  // namespace djcore::mastering
