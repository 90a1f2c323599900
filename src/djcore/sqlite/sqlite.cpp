/*
 * Wraps the SQLite C API behind move-only connections, positional parameters and rows of variant
 * values. Connection::open opens the file, read-only through a percent-encoded URI if asked. It
 * can then switch the handle to SQLCipher 4 and check the key, and it sets a busy timeout last.
 * execute, query and query_one all go through prepare, which checks the parameter count and binds
 * each Value by its alternative. query copies every cell into a Value, and all of its rows share
 * one list of column names. Failures become Error, whose kind kind_of derives from the primary
 * result code.
 */
#include "djcore/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>

#include "djcore/common/numbers.hpp"

namespace djcore::sqlite {

namespace {

// Only the low byte, the primary code, is compared, so each extended code falls into its family.
// For example, SQLITE_BUSY_SNAPSHOT (517 = 0x205) masks to 5, which is SQLITE_BUSY, and gives
// Busy. The default code 0 gives Failed.
ErrorKind kind_of(int code) {
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ErrorKind::Busy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ErrorKind::Malformed;
        case SQLITE_CANTOPEN:
            return ErrorKind::NotFound;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ErrorKind::Refused;
        default:
            return ErrorKind::Failed;
    }
}

// A null handle means no connection exists to ask for a message, so the code is reported as
// SQLITE_NOMEM. The extended code is stored whole, and the kind still comes from its low byte.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    throw Error(fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory"),
                db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM);
}

struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// The statement is owned by Stmt as soon as it is prepared, so throwing on a count mismatch or a
// bind error still finalizes it. The SQL length is passed explicitly, so the view needs no
// terminating NUL.
Stmt prepare(sqlite3* db, std::string_view sql, const Params& params) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        fail(db, "SQL error");
    }
    Stmt stmt(raw);
    // The count must match exactly. For example, "WHERE a=? AND b=?" with one Value throws "1
    // parameters given, 2 expected".
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(raw)) {
        throw Error(fmt::format("SQL error: {} parameters given, {} expected", params.size(),
                                sqlite3_bind_parameter_count(raw)));
    }
    for (std::size_t k = 0; k < params.size(); ++k) {
        // The binding is positional: params[0] goes to SQLite index 1.
        const int idx = static_cast<int>(k + 1);
        const Value& v = params[k];
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(v)) {
            rc = sqlite3_bind_null(raw, idx);
        } else if (auto* i = std::get_if<std::int64_t>(&v)) {
            rc = sqlite3_bind_int64(raw, idx, *i);
        } else if (auto* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(raw, idx, *d);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's Params need not
            // outlive the statement.
            rc = sqlite3_bind_text64(raw, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            const auto& b = std::get<Blob>(v);
            // A zero-length blob must stay a blob, not NULL.
            rc = b.empty() ? sqlite3_bind_zeroblob(raw, idx, 0)
                           : sqlite3_bind_blob64(raw, idx, b.data(), b.size(), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail(db, "SQL bind error");
    }
    return stmt;
}

// The type is read per cell because SQLite typing is per value, so one column may give different
// alternatives in different rows. The byte count is taken after the pointer, as SQLite requires,
// so text keeps any embedded NUL bytes.
Value column_value(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
        case SQLITE_FLOAT:
            return sqlite3_column_double(s, i);
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
            return Blob(p, p + sqlite3_column_bytes(s, i));
        }
        default:
            return std::monostate{};
    }
}

// SQLCipher 4's own defaults (page size, KDF, HMAC). Without legacy=4 the extension writes its
// newer layout, which SQLCipher readers refuse; so the order is cipher, legacy, then the key.
void use_sqlcipher4(sqlite3* db, const std::string& key, const std::filesystem::path& path) {
    // The handle is not yet owned by a Connection, so each failure here must close it itself
    // before throwing. The message is built from sqlite3_errmsg and the step name only, never from
    // the key.
    const auto refuse = [&](std::string_view what) {
        const std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw Error(fmt::format("cannot open {}: {} ({})", path.string(), what, msg));
    };
    if (key.empty()) refuse("the database key is empty");
    // Each step's result is checked, so a build without the scheme fails with its own message
    // before any key is applied.
    if (sqlite3mc_config(db, "cipher", sqlite3mc_cipher_index("sqlcipher")) < 0) {
        refuse("the SQLCipher scheme is not available in this build");
    }
    if (sqlite3mc_config_cipher(db, "sqlcipher", "legacy", 4) != 4) {
        refuse("SQLCipher 4 compatibility could not be set");
    }
    if (sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
        refuse("the key was not accepted");
    }
    // A wrong key only shows when the first page is read: read it now, so the caller learns it
    // here and not halfway through its work.
    const int rc =
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // rc is kept in the Error, so kind_of can still tell a busy file from one that cannot be read
    // at all.
    if (rc != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw Error(fmt::format("cannot open {}: wrong key or not an encrypted database ({})",
                                path.string(), msg),
                    rc);
    }
}

}  // namespace

// The base class kind comes from kind_of(code), so an Error built with only a message is Failed.
Error::Error(const std::string& message, int code)
    : djcore::Error(kind_of(code), message), code_(code) {}

// A double is truncated toward zero (3.9 → 3, −3.9 → −3). Text goes through stoll, which takes a
// leading number and ignores the rest ("12abc" → 12). It gives nothing for "abc" or for values
// outside the range of long long. A blob or NULL gives nothing.
std::optional<std::int64_t> as_int(const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    if (auto* s = std::get_if<std::string>(&v)) {
        try {
            return std::stoll(*s);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<double> as_double(const Value& v) {
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* s = std::get_if<std::string>(&v)) {
        return parse_double(*s);
    }
    return std::nullopt;
}

// Every non-NULL alternative converts. A blob's bytes are copied unchanged, and a double uses
// fmt's shortest round-trip form (0.1 → "0.1").
std::optional<std::string> as_text(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (auto* b = std::get_if<Blob>(&v)) return std::string(b->begin(), b->end());
    return std::nullopt;
}

// Only blobs and text convert, with text bytes copied as they are; numbers give nothing.
std::optional<Blob> as_blob(const Value& v) {
    if (auto* b = std::get_if<Blob>(&v)) return *b;
    if (auto* s = std::get_if<std::string>(&v)) return Blob(s->begin(), s->end());
    return std::nullopt;
}

bool is_null(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {}

// The lookup is a linear, exact, case-sensitive search that returns the first match. If a join
// yields two columns named "id", the earlier one wins. An unknown name throws an Error of kind
// Failed.
const Value& Row::operator[](std::string_view name) const {
    const auto it = std::find(names_->begin(), names_->end(), name);
    if (it == names_->end()) throw Error(fmt::format("no column named {}", name));
    return values_.at(static_cast<std::size_t>(it - names_->begin()));
}

// Letters, digits, '/', '-', '_', '.' and '~' are kept, and every other byte is percent-encoded,
// so '?' or '#' in a file name cannot end the path part of the URI. For example, "/a b/#1.db"
// becomes "file:/a%20b/%231.db?mode=ro". The cast to unsigned char makes UTF-8 bytes encode too,
// so "é" becomes "%C3%A9".
std::string read_only_uri(const std::filesystem::path& path) {
    std::string out = "file:";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out + "?mode=ro";
}

// In read-only mode `create` is ignored. Without `create`, a missing file fails here with
// SQLITE_CANTOPEN, which maps to NotFound. The timeout is truncated to whole milliseconds: 5.0 s
// gives 5000 and 0.0015 s gives 1.
Connection Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
    sqlite3* db = nullptr;
    int rc;
    if (options.read_only) {
        rc = sqlite3_open_v2(read_only_uri(path).c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    } else {
        int flags = SQLITE_OPEN_READWRITE;
        if (options.create) flags |= SQLITE_OPEN_CREATE;
        rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    }
    if (rc != SQLITE_OK) {
        // SQLite may allocate a handle even when opening fails, so the message is read from it and
        // the handle is closed before throwing.
        const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw Error(fmt::format("cannot open {}: {}", path.string(), msg), rc);
    }
    if (options.sqlcipher_key) use_sqlcipher4(db, *options.sqlcipher_key, path);
    sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout_s * 1000));
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_) {
    other.db_ = nullptr;
}

// The self-check stops the handle from being closed and then kept.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

// Closing with a transaction still open rolls it back, which is how an abandoned scope
// commits nothing.
Connection::~Connection() {
    // sqlite3_close_v2 accepts null, so a moved-from Connection destructs without effect.
    sqlite3_close_v2(db_);
}

// Rows are stepped through and discarded, so a statement that returns rows still runs to
// completion. sqlite3_changes64 reports the most recently completed INSERT, UPDATE or DELETE, so a
// statement that changes nothing returns the earlier count.
std::int64_t Connection::execute(std::string_view sql, const Params& params) {
    Stmt stmt = prepare(db_, sql, params);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(db_, "SQL error");
    return sqlite3_changes64(db_);
}

// Column names are read once before stepping, and each Row only adds its values. The whole result
// is buffered, and a step error part-way throws away the rows already read.
std::vector<Row> Connection::query(std::string_view sql, const Params& params) {
    Stmt stmt = prepare(db_, sql, params);
    const int n = sqlite3_column_count(stmt.get());
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(stmt.get(), i));
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) values.push_back(column_value(stmt.get(), i));
        rows.emplace_back(names, std::move(values));
    }
    if (rc != SQLITE_DONE) fail(db_, "SQL error");
    return rows;
}

// The full query runs with no LIMIT added, so every matching row is read before the first is kept.
std::optional<Row> Connection::query_one(std::string_view sql, const Params& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

// The copy supplies the NUL terminator that sqlite3_exec needs. Statements run in order and stop
// at the first error, and the earlier ones stay applied. The message SQLite allocated is freed
// before throwing.
void Connection::exec_script(std::string_view sql) {
    const std::string text(sql);
    char* err = nullptr;
    if (const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw Error("SQL error: " + msg, rc);
    }
}

}  // namespace djcore::sqlite
