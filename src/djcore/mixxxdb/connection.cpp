#include "djcore/mixxxdb/connection.hpp"

#include <fmt/format.h>
#include <ctime>

#include "djcore/common/clock.hpp"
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
    } else {
        // Every read of one scope sees one state of the library: an export must never mix
        // tracks from before a Mixxx commit with cues from after it.
        conn_.exec_script("BEGIN");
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

std::string local_datetime_text() {
    return local_time_text("%Y-%m-%dT%H:%M:%S");
}

fs::path _backup_mixxx_db(const LogFn& log) {
    const fs::path db = mixxx_db_path();
    const fs::path backup =
        db.parent_path() / (db.filename().string() + ".bak-" + local_time_text("%Y%m%d-%H%M%S"));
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
