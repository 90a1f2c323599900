#include "djcore/mixxxdb/connection.hpp"

#include <fmt/format.h>
#include <ctime>

#include "djcore/platform/platform.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;

fs::path mixxx_db_path() {
    return platform::folders().mixxx_db;
}

bool mixxx_db_exists() {
    std::error_code ec;
    return fs::is_regular_file(mixxx_db_path(), ec);
}

bool _mixxx_running() {
    return platform::mixxx_running();
}

MixxxDb::MixxxDb(bool ro, double timeout_s)
    : conn_(sqlite::Connection::open(mixxx_db_path(),
                                     {.read_only = ro, .busy_timeout_s = timeout_s})),
      ro_(ro) {
    if (!ro_) {
        // Taking the write lock up front avoids the lock-upgrade dead end between two writers
        // that both read first; the busy time-out then covers the whole wait.
        conn_.exec_script("BEGIN IMMEDIATE");
        open_txn_ = true;
    }
}

void MixxxDb::commit() {
    if (!open_txn_) return;
    conn_.exec_script("COMMIT");
    open_txn_ = false;
}

MixxxDb _mixxx_db(bool ro, double timeout) {
    return MixxxDb(ro, timeout);
}

namespace {

std::tm local_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::string local_datetime_text() {
    const std::tm tm = local_now();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

fs::path _backup_mixxx_db(const LogFn& log) {
    const std::tm tm = local_now();
    const fs::path db = mixxx_db_path();
    const fs::path backup =
        db.parent_path() / fmt::format("{}.bak-{:04}{:02}{:02}-{:02}{:02}{:02}",
                                       db.filename().string(), tm.tm_year + 1900, tm.tm_mon + 1,
                                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    try {
        // A backup from the same second already holds the older state; keep that one.
        if (!fs::exists(backup)) {
            fs::copy_file(db, backup);
            fs::last_write_time(backup, fs::last_write_time(db));
        }
        log(fmt::format("DB backup: {}", backup.filename().string()));
    } catch (const std::exception& e) {
        log(fmt::format("Backup failed ({}) — continuing anyway.", e.what()));
    }
    return backup;
}

}  // namespace djcore::mixxxdb
