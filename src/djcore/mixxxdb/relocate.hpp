#pragma once
// A library row whose file has moved: finding the file again and repointing the row, so that
// grid, cues, playlists and colour stay attached.

#include <filesystem>
#include <optional>

#include "djcore/common/callbacks.hpp"

namespace djcore::mixxxdb {

// The single file with the former base name under the set tree; nothing when none or several.
// Folders beginning with "_" or "." or named like a backup are never searched.
std::optional<std::filesystem::path> find_moved_file(const std::filesystem::path& former);

// Points the row at `former` to `new_path`. False while Mixxx runs, when the new file is
// missing, when the new path already has a row, or when no row was at `former`.
bool relocate_track(const std::filesystem::path& former, const std::filesystem::path& new_path,
                    const LogFn& log, bool backup = true);

}  // namespace djcore::mixxxdb
