/*
 * Checks the linked SQLite build, namely its version, foreign keys off, double-quoted strings
 * taken as text and the required compile options, then checks encryption with a SQLCipher key. An
 * encrypted file shows neither the header nor the row data on disk, reopens with its key, and
 * fails as malformed with a wrong or missing key, without the key text appearing in the error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "djcore/sqlite/sqlite.hpp"
#include "support/temp_home.hpp"

using namespace djcore;
namespace fs = std::filesystem;

namespace {

// Reads up to n bytes; if the file is shorter, the rest of the result stays '\0'.
std::string first_bytes(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    return out;
}

// The 64-character key used for every encrypted open in this file.
const std::string KEY(64, 'k');

}  // namespace

// The engine's one SQLite is the vendored build with the options Debian's library has: Mixxx's
// schema relies on foreign keys being off and on double-quoted strings being accepted.
TEST(SqliteBuild, IsTheVendoredBuildWithDebiansBehaviour) {
    auto db = sqlite::Connection::open(":memory:", {.create = true});
    EXPECT_EQ(sqlite::as_text(db.query_one("SELECT sqlite_version()")->operator[](0)), "3.53.4");
    EXPECT_EQ(sqlite::as_int(db.query_one("PRAGMA foreign_keys")->operator[](0)), 0);
    db.exec_script("CREATE TABLE t (x TEXT)");
    db.execute("INSERT INTO t VALUES (\"quoted\")");  // a string, not a column, as in Debian
    EXPECT_EQ(sqlite::as_text(db.query_one("SELECT x FROM t")->operator[](0)), "quoted");
    std::vector<std::string> options;
    for (const auto& row : db.query("PRAGMA compile_options")) {
        options.push_back(*sqlite::as_text(row[0]));
    }
    // Each option must appear exactly as written among the build's compile_options rows.
    for (const char* wanted : {"THREADSAFE=1", "USE_URI", "ENABLE_FTS5", "ENABLE_RTREE"}) {
        EXPECT_NE(std::find(options.begin(), options.end(), wanted), options.end()) << wanted;
    }
}

// The inner block closes the first connection so the file is fully written before its bytes are
// inspected.
TEST(SqliteCipher, EncryptedFileOpensOnlyWithItsKey) {
    korvel_test::TempDir dir;
    const fs::path path = dir.path() / "lib.db";
    {
        auto db = sqlite::Connection::open(path, {.create = true, .sqlcipher_key = KEY});
        db.exec_script("CREATE TABLE t (x TEXT)");
        db.execute("INSERT INTO t VALUES (?)", {std::string("secret row")});
    }
    // Nothing of the plain SQLite header or the content is readable on disk.
    EXPECT_NE(first_bytes(path, 16), std::string("SQLite format 3\0", 16));
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.find("secret row"), std::string::npos);

    auto again = sqlite::Connection::open(path, {.sqlcipher_key = KEY});
    EXPECT_EQ(sqlite::as_text(again.query_one("SELECT x FROM t")->operator[](0)), "secret row");

    // With a wrong key or no key the open itself may succeed; the first query must then fail as
    // Malformed, and the message must not echo the key.
    for (const std::optional<std::string>& key :
         {std::optional<std::string>(std::string(64, 'w')), std::optional<std::string>()}) {
        try {
            auto wrong = sqlite::Connection::open(path, {.sqlcipher_key = key});
            wrong.query("SELECT x FROM t");
            ADD_FAILURE() << "opened without the right key";
        } catch (const sqlite::Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Malformed);
            EXPECT_EQ(std::string(e.what()).find(std::string(64, 'w')), std::string::npos);
        }
    }
    // An empty key must fail at open, not first at a query.
    EXPECT_THROW(sqlite::Connection::open(path, {.sqlcipher_key = std::string()}), sqlite::Error);
}
