#pragma once
// The user's own music as a set: staging local files and folders into a set folder that then
// runs through the main chain like a downloaded set.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::enrich {

// Audio files of the folders (sorted, not recursive) and the files themselves, each real file
// once, in order of first appearance.
std::vector<std::filesystem::path> collect_local_audio(
    const std::vector<std::filesystem::path>& paths);

// Copies what is not yet there (same name and size counts as there). (files in set, copied)
std::pair<int, int> stage_local_set(const std::vector<std::filesystem::path>& paths,
                                    const std::filesystem::path& set_dir, const LogFn& log,
                                    const ProgressFn& progress = {});

}  // namespace djcore::enrich
