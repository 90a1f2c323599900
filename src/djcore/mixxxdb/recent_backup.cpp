/*
 * Reuses a backup of the library database when a young one already lies beside it, otherwise makes
 * a new one. A backup's age comes from the timestamp in its file name, not from file times.
 */
#include "djcore/mixxxdb/recent_backup.hpp"

#include <fmt/format.h>

#include <iomanip>
#include <sstream>

#include "djcore/mixxxdb/connection.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;

std::optional<std::time_t> backup_time(const std::string& file_name, const std::string& db_name) {
    const std::string prefix = db_name + ".bak-";
    // The suffix must be exactly 15 characters, the width of YYYYMMDD-HHMMSS, so other files
    // sharing the prefix are ignored.
    if (!file_name.starts_with(prefix) || file_name.size() != prefix.size() + 15) {
        return std::nullopt;
    }
    std::tm tm{};
    std::istringstream in(file_name.substr(prefix.size()));
    in >> std::get_time(&tm, "%Y%m%d-%H%M%S");
    if (in.fail()) return std::nullopt;
    // Lets mktime decide daylight saving from the local zone.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

fs::path backup_unless_recent(const LogFn& log, std::chrono::seconds max_age) {
    const fs::path db = mixxx_db_path();
    const std::time_t now = std::time(nullptr);
    std::optional<std::pair<std::time_t, fs::path>> newest;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(db.parent_path(), ec)) {
        const auto t = backup_time(e.path().filename().string(), db.filename().string());
        if (t && (!newest || *t > newest->first)) newest.emplace(*t, e.path());
    }
    // A backup stamped later than now is not treated as recent.
    if (newest && now - newest->first >= 0 && now - newest->first < max_age.count()) {
        log(fmt::format("DB backup: {} (recent, kept)", newest->second.filename().string()));
        return newest->second;
    }
    return _backup_mixxx_db(log);
}

}  // namespace djcore::mixxxdb
