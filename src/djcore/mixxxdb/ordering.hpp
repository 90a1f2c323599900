#pragma once
// The DJ order of a set folder: the newest order playlist, else the download list, else the
// folder listing (which the order prefix sorts by tempo).

#include <filesystem>
#include <vector>

namespace djcore::mixxxdb {

std::vector<std::filesystem::path> _ordered_files(const std::filesystem::path& set_dir);

}  // namespace djcore::mixxxdb
