#pragma once
// Rebuilding a set's Mixxx playlist in the exact set order, stems and club edits included.

#include <filesystem>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace djcore::mixxxdb {

// Refused while Mixxx runs (it would overwrite the playlist on quit). Gives the playlist name.
std::optional<std::string> resync_playlist(const std::filesystem::path& set_dir,
                                           const std::optional<std::string>& set_name,
                                           const LogFn& log);

}  // namespace djcore::mixxxdb
