#pragma once
// A program that writes the library once per track in a chain of runs backs the database up
// only when no fresh backup lies beside it, so a set of fifty tracks leaves one backup, not a
// hundred.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace djcore::mixxxdb {

// The local time in a backup's name "<db name>.bak-YYYYMMDD-HHMMSS"; nothing for other names.
std::optional<std::time_t> backup_time(const std::string& file_name, const std::string& db_name);

// The newest backup beside the database when it is younger than `max_age`; else a new backup.
std::filesystem::path backup_unless_recent(const LogFn& log, std::chrono::seconds max_age);

}  // namespace djcore::mixxxdb
