#pragma once
// A stick file we cannot read is the user's data all the same: it is moved aside, never
// overwritten or deleted, so that it can still be recovered or sent for support.

#include <filesystem>
#include <string_view>

#include "djcore/common/callbacks.hpp"

namespace djcore::pioneerdb {

// Renames `file` (with its SQLite companions "-wal", "-shm" and "-journal", where present) to
// "<name>.unreadable-YYYYMMDD-HHMMSS" beside it, logs where it went and why, and gives the new
// path. Throws when the rename fails, so that nothing is written over the file.
std::filesystem::path move_to_backup(const std::filesystem::path& file, std::string_view why,
                                     const LogFn& log);

}  // namespace djcore::pioneerdb
