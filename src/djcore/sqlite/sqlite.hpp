#pragma once
// The one door to SQLite. Callers see connections, bound parameters and rows of plain values;
// the library behind it can change (an encrypting build, say) without touching them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "djcore/common/error.hpp"

struct sqlite3;

namespace djcore::sqlite {

// Keeps SQLite's result code: a database locked by a running Mixxx (Busy) must be told apart
// from a damaged one (Malformed) or one that is not there (NotFound).
class Error : public djcore::Error {
  public:
    explicit Error(const std::string& message, int code = 0);
    int code() const noexcept { return code_; }

  private:
    int code_;
};

using Blob = std::vector<std::uint8_t>;
// NULL, INTEGER, REAL, TEXT, BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Params = std::vector<Value>;

// Converters that accept what SQLite's loose typing may hand back; NULL gives nothing.
std::optional<std::int64_t> as_int(const Value& v);
std::optional<double> as_double(const Value& v);
std::optional<std::string> as_text(const Value& v);
std::optional<Blob> as_blob(const Value& v);
bool is_null(const Value& v);

// One result row; columns by position or by name.
class Row {
  public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);
    const Value& operator[](std::size_t i) const { return values_.at(i); }
    const Value& operator[](std::string_view name) const;
    std::size_t size() const { return values_.size(); }

  private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

struct OpenOptions {
    bool read_only = false;       // opened through the "file:…?mode=ro" URI form
    double busy_timeout_s = 5.0;  // how long to wait for another process's lock
    bool create = false;          // create the file when it is missing (writing only)
    // Set: the file is a SQLCipher 4 database under this passphrase. The key reaches the
    // library through its C interface only, never as SQL text, and is never put in a message.
    std::optional<std::string> sqlcipher_key;
};

class Connection {
  public:
    static Connection open(const std::filesystem::path& path, const OpenOptions& options = {});
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one statement with bound parameters; gives the rows changed.
    std::int64_t execute(std::string_view sql, const Params& params = {});
    std::vector<Row> query(std::string_view sql, const Params& params = {});
    // The first row, or nothing.
    std::optional<Row> query_one(std::string_view sql, const Params& params = {});
    std::int64_t last_insert_rowid() const;
    // Runs statements without parameters (transaction control, schema scripts).
    void exec_script(std::string_view sql);

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// "file:" + the percent-encoded path + "?mode=ro".
std::string read_only_uri(const std::filesystem::path& path);

}  // namespace djcore::sqlite
