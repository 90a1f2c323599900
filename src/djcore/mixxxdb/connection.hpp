#pragma once
// Where Mixxx's library lies, whether Mixxx runs, the scoped connection every operation works
// in, and the time-stamped backup made before grid and location edits.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "djcore/common/callbacks.hpp"
#include "djcore/common/error.hpp"
#include "djcore/sqlite/sqlite.hpp"

namespace djcore::mixxxdb {

// An edit refused for a reason the user must hear (Mixxx running, no grid, bad factor).
class MixxxError : public djcore::Error {
  public:
    explicit MixxxError(const std::string& message)
        : djcore::Error(djcore::ErrorKind::Refused, message) {}
};

// Mixxx's library database for this platform and HOME (read at each call).
std::filesystem::path mixxx_db_path();
bool mixxx_db_exists();

bool _mixxx_running();

// One connection, one transaction. A writing scope begins its transaction at once and commits
// only through commit(); leaving the scope any other way rolls back. A reading scope reads one
// snapshot. The file must exist.
class MixxxDb {
  public:
    MixxxDb(bool ro, double timeout_s);
    MixxxDb(MixxxDb&&) = default;
    ~MixxxDb() = default;

    sqlite::Connection& conn() { return conn_; }
    sqlite::Connection* operator->() { return &conn_; }
    void commit();

  private:
    sqlite::Connection conn_;
    bool ro_ = false;
    bool open_txn_ = false;
};

MixxxDb _mixxx_db(bool ro = false, double timeout = 20.0);

// Runs `fn(conn)` in a writing scope and commits when it returns normally.
template <class Fn>
auto with_mixxx_write(Fn&& fn, double timeout = 20.0) {
    MixxxDb db = _mixxx_db(false, timeout);
    if constexpr (std::is_void_v<decltype(fn(db.conn()))>) {
        fn(db.conn());
        db.commit();
    } else {
        auto result = fn(db.conn());
        db.commit();
        return result;
    }
}

// Runs `fn(conn)` on a read-only connection.
template <class Fn>
auto with_mixxx_read(Fn&& fn, double timeout = 20.0) {
    MixxxDb db = _mixxx_db(true, timeout);
    return fn(db.conn());
}

// Copies the database beside itself as "<name>.bak-YYYYMMDD-HHMMSS" with its time stamps.
// A failed copy is logged and the path is still given back.
std::filesystem::path _backup_mixxx_db(const LogFn& log);

// Local time "YYYY-MM-DDTHH:MM:SS", the form of Mixxx's playlist dates.
std::string local_datetime_text();

}  // namespace djcore::mixxxdb
