#pragma once
// Mastering a set folder in place: every track becomes its FLAC master.

#include <filesystem>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace djcore::stems {

struct MasterDirOptions {
    double loud = -12.0;
    double tp = -1.0;
    double bass = 4.0;
    double bass_freq = 80.0;
    double treble = 4.0;
    double treble_freq = 9500.0;
    bool virtualbass = false;
    bool comp = false;
    std::string bitrate = "320k";
};

// Number of files mastered; a lossy source is replaced by its FLAC master.
int master_dir(const std::filesystem::path& folder, const LogFn& log,
               const ProgressFn& progress = {}, const MasterDirOptions& options = {});

}  // namespace djcore::stems
