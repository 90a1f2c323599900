#include <gtest/gtest.h>

#include <functional>

#include "djcore/sqlite/sqlite.hpp"
#include "support/temp_home.hpp"

using namespace djcore;
namespace fs = std::filesystem;

namespace {

// The kind of the engine error that `body` raises.
ErrorKind kind_raised(const std::function<void()>& body) {
    try {
        body();
    } catch (const sqlite::Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no sqlite::Error raised";
    return ErrorKind::Failed;
}

}  // namespace

// A Mixxx database locked by Mixxx must read as "busy" (wait and retry), a damaged one as
// "malformed" and a missing one as "not found": callers tell the user different things.
TEST(SqliteErrors, LockedDamagedAndMissingDatabasesAreToldApart) {
    korvel_test::TempDir dir;
    const fs::path db = dir.path() / "library.sqlite";
    auto holder = sqlite::Connection::open(db, {.create = true});
    holder.exec_script("CREATE TABLE t (x INTEGER); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);");
    EXPECT_EQ(kind_raised([&] {
                  auto other = sqlite::Connection::open(db, {.busy_timeout_s = 0});
                  other.query("SELECT x FROM t");
              }),
              ErrorKind::Busy);
    holder.exec_script("COMMIT;");

    const fs::path damaged = dir.path() / "damaged.sqlite";
    korvel_test::write_text(damaged, std::string(4096, 'x'));
    EXPECT_EQ(kind_raised([&] { sqlite::Connection::open(damaged).query("SELECT 1 FROM t"); }),
              ErrorKind::Malformed);

    EXPECT_EQ(kind_raised([&] { sqlite::Connection::open(dir.path() / "none/missing.sqlite"); }),
              ErrorKind::NotFound);
}
