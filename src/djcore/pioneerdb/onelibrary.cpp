#include "djcore/pioneerdb/onelibrary.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "djcore/common/clock.hpp"
#include "djcore/common/error.hpp"
#include "djcore/pioneerdb/backup.hpp"
#include "djcore/sqlite/sqlite.hpp"

namespace djcore::pioneerdb::onelibrary {

namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::Params;
using sqlite::Value;
using Json = nlohmann::ordered_json;

namespace {

// Identifiers come from the schema file, never from users; quoted all the same.
std::string ident(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

Value value_of(const Json& v) {
    if (v.is_null()) return std::monostate{};
    if (v.is_boolean()) return std::int64_t{v.get<bool>()};
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_float()) return v.get<double>();
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

void insert(Connection& db, std::string_view table, const std::vector<std::string>& columns,
            const Params& values) {
    std::string names, marks;
    for (const auto& c : columns) {
        names += (names.empty() ? "" : ", ") + ident(c);
        marks += marks.empty() ? "?" : ", ?";
    }
    db.execute(fmt::format("INSERT INTO {} ({}) VALUES ({})", ident(table), names, marks), values);
}

void insert_row(Connection& db, std::string_view table, const Json& row) {
    std::vector<std::string> columns;
    Params values;
    for (const auto& [column, v] : row.items()) {
        columns.push_back(column);
        values.push_back(value_of(v));
    }
    insert(db, table, columns, values);
}

Json load_schema() {
    Json schema;
    try {
        schema = Json::parse(schema_json());
    } catch (const Json::exception& e) {
        throw Error(ErrorKind::Malformed,
                    fmt::format("{} is not valid JSON: {}", SCHEMA_JSON, e.what()));
    }
    const bool shaped = schema.is_object() && schema.contains("schema") &&
                        schema["schema"].is_array() && schema.contains("data") &&
                        schema["data"].is_object() && schema["data"].contains("property") &&
                        !schema["data"]["property"].empty();
    if (!shaped) {
        throw Error(ErrorKind::Malformed,
                    fmt::format("{} lacks its schema list or its property row", SCHEMA_JSON));
    }
    return schema;
}

std::string created_of(const Target& t) {
    return t.created.value_or(local_time_text("%Y-%m-%d"));
}

Value id_or_null(std::int64_t id) {
    return id > 0 ? Value(id) : Value(std::monostate{});
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

void insert_content(Connection& db, const Track& t, std::int64_t id, std::int64_t artist_id,
                    std::int64_t key_id, const std::string& created) {
    const std::string added = t.date_added.value_or(created);
    static const std::vector<std::string> columns = {"content_id",
                                                     "title",
                                                     "titleForSearch",
                                                     "bpmx100",
                                                     "length",
                                                     "artist_id_artist",
                                                     "key_id",
                                                     "dateCreated",
                                                     "dateAdded",
                                                     "path",
                                                     "fileName",
                                                     "fileType",
                                                     "bitrate",
                                                     "bitDepth",
                                                     "samplingRate",
                                                     "isHotCueAutoLoadOn",
                                                     "isKuvoDeliverStatusOn",
                                                     "masterDbId",
                                                     "masterContentId",
                                                     "analysisDataFilePath",
                                                     "analysedBits",
                                                     "contentLink",
                                                     "trackNo",
                                                     "discNo",
                                                     "rating",
                                                     "djPlayCount",
                                                     "fileSize",
                                                     "color_id"};
    insert(db, "content", columns,
           {id,
            t.title,
            lower(t.title),
            t.tempo,
            static_cast<std::int64_t>(t.duration),
            id_or_null(artist_id),
            id_or_null(key_id),
            added,
            added,
            t.file_path,
            t.filename,
            std::int64_t{1},
            t.bitrate,
            std::int64_t{16},
            t.sample_rate,
            std::int64_t{1},
            std::int64_t{1},
            std::int64_t{MASTER_DB_ID},
            t.content_id,
            t.analyze_path,
            std::int64_t{41},
            std::int64_t{0xC0700},
            std::int64_t{0},
            std::int64_t{0},
            std::int64_t{0},
            std::int64_t{0},
            std::int64_t{0},
            std::int64_t{0}});
}

// Which id an incoming row gets in a database that may already hold rows: the id of the row that
// agrees with it (same path or name), else its own id when free, else the next free one.
class IdPlan {
  public:
    IdPlan(Connection& db, std::string_view table, std::string_view id_col,
           std::string_view agree_col, std::string what, const LogFn& log)
        : what_(std::move(what)), log_(log) {
        for (const auto& row : db.query(fmt::format("SELECT {}, {} FROM {}", ident(id_col),
                                                    ident(agree_col), ident(table)))) {
            const auto id = sqlite::as_int(row[0]);
            if (!id) continue;
            const std::string value = sqlite::as_text(row[1]).value_or("");
            taken_.insert(*id);
            by_value_.emplace(value, *id);
            next_ = std::max(next_, *id + 1);
        }
    }

    // (the id to use, whether the row must be inserted)
    std::pair<std::int64_t, bool> place(std::int64_t id, const std::string& value) {
        if (const auto it = by_value_.find(value); it != by_value_.end()) {
            return {it->second, false};
        }
        std::int64_t use = id;
        if (id <= 0 || taken_.count(id)) {
            use = next_;
            if (log_) {
                log_(
                    fmt::format("  exportLibrary.db: {} id {} already belongs to another {}; "
                                "\"{}\" is added as {}",
                                what_, id, what_, value, use));
            }
        }
        taken_.insert(use);
        by_value_.emplace(value, use);
        next_ = std::max(next_, use + 1);
        return {use, true};
    }

  private:
    std::string what_;
    const LogFn& log_;
    std::set<std::int64_t> taken_;
    std::unordered_map<std::string, std::int64_t> by_value_;
    std::int64_t next_ = 1;
};

void finish(Connection& db) {
    db.exec_script("COMMIT");
    // Whatever mode the file came in, nothing but the database itself stays on the stick.
    db.query("PRAGMA wal_checkpoint(TRUNCATE)");
    db.query("PRAGMA journal_mode = DELETE");
}

}  // namespace

fs::path write_onelibrary(const Target& target, const Library& lib) {
    const Json schema = load_schema();
    std::error_code ec;
    if (fs::exists(target.path, ec))
        move_to_backup(target.path, "replaced by a new one", target.log);
    const std::string created = created_of(target);

    auto db = Connection::open(target.path, {.create = true, .sqlcipher_key = target.key});
    db.exec_script("BEGIN");
    for (const char* kind : {"table", "index", "view", "trigger"}) {
        for (const auto& entry : schema["schema"]) {
            if (entry.value("type", "") != kind) continue;
            const std::string sql = entry.value("sql", "");
            if (!sql.empty()) db.exec_script(sql);
        }
    }
    const Json& data = schema["data"];
    for (const char* table : STATIC_TABLES) {
        if (!data.contains(table)) continue;
        for (const auto& row : data[table]) insert_row(db, table, row);
    }
    for (const auto& [id, name] : lib.artists) {
        insert(db, "artist", {"artist_id", "name", "nameForSearch"}, {id, name, lower(name)});
    }
    for (const auto& [id, name] : lib.keys) insert(db, "key", {"key_id", "name"}, {id, name});
    for (const auto& t : lib.tracks) insert_content(db, t, t.id, t.artist_id, t.key_id, created);
    std::int64_t seq = 0;
    for (const auto& p : lib.playlists) {
        insert(db, "playlist",
               {"playlist_id", "sequenceNo", "name", "attribute", "playlist_id_parent"},
               {p.id, seq++, p.name, std::int64_t{0}, std::int64_t{0}});
    }
    for (const auto& e : lib.entries) {
        insert(db, "playlist_content", {"playlist_id", "content_id", "sequenceNo"},
               {e.playlist_id, e.track_id, e.position});
    }
    Json property = data["property"][0];
    property["deviceName"] = "";
    property["numberOfContents"] = lib.tracks.size();
    property["createdDate"] = created;
    insert_row(db, "property", property);
    finish(db);
    return target.path;
}

fs::path merge_onelibrary(const Target& target, const Library& lib) {
    std::error_code ec;
    if (!fs::exists(target.path, ec)) return write_onelibrary(target, lib);
    std::optional<Connection> opened;
    try {
        opened.emplace(Connection::open(target.path, {.sqlcipher_key = target.key}));
        opened->query("SELECT content_id FROM content");
    } catch (const sqlite::Error& e) {
        opened.reset();
        if (target.log) target.log(fmt::format("  exportLibrary.db cannot be read: {}", e.what()));
        return write_onelibrary(target, lib);
    }
    Connection& db = *opened;
    const std::string created = created_of(target);
    db.exec_script("BEGIN IMMEDIATE");

    IdPlan artists(db, "artist", "artist_id", "name", "artist", target.log);
    std::map<std::int64_t, std::int64_t> artist_ids, key_ids, track_ids, playlist_ids;
    for (const auto& [id, name] : lib.artists) {
        const auto [use, add] = artists.place(id, name);
        artist_ids[id] = use;
        if (add)
            insert(db, "artist", {"artist_id", "name", "nameForSearch"}, {use, name, lower(name)});
    }
    IdPlan keys(db, "key", "key_id", "name", "key", target.log);
    for (const auto& [id, name] : lib.keys) {
        const auto [use, add] = keys.place(id, name);
        key_ids[id] = use;
        if (add) insert(db, "key", {"key_id", "name"}, {use, name});
    }
    const auto mapped = [](const std::map<std::int64_t, std::int64_t>& m, std::int64_t id) {
        const auto it = m.find(id);
        return it == m.end() ? id : it->second;
    };
    IdPlan contents(db, "content", "content_id", "path", "track", target.log);
    for (const auto& t : lib.tracks) {
        const auto [use, add] = contents.place(t.id, t.file_path);
        track_ids[t.id] = use;
        if (add) {
            insert_content(db, t, use, mapped(artist_ids, t.artist_id), mapped(key_ids, t.key_id),
                           created);
        }
    }
    const auto last_seq = db.query_one("SELECT max(sequenceNo) FROM playlist");
    std::int64_t seq = last_seq ? sqlite::as_int((*last_seq)[0]).value_or(-1) + 1 : 0;
    IdPlan playlists(db, "playlist", "playlist_id", "name", "playlist", target.log);
    for (const auto& p : lib.playlists) {
        const auto [use, add] = playlists.place(p.id, p.name);
        playlist_ids[p.id] = use;
        if (add) {
            insert(db, "playlist",
                   {"playlist_id", "sequenceNo", "name", "attribute", "playlist_id_parent"},
                   {use, seq++, p.name, std::int64_t{0}, std::int64_t{0}});
        }
    }
    for (const auto& e : lib.entries) {
        const std::int64_t pl = mapped(playlist_ids, e.playlist_id);
        const std::int64_t tr = mapped(track_ids, e.track_id);
        if (db.query_one("SELECT 1 FROM playlist_content WHERE playlist_id = ? AND content_id = ?",
                         {pl, tr})) {
            continue;
        }
        insert(db, "playlist_content", {"playlist_id", "content_id", "sequenceNo"},
               {pl, tr, e.position});
    }
    db.execute(
        "UPDATE property SET numberOfContents = (SELECT count(*) FROM content) "
        "WHERE numberOfContents IS NOT (SELECT count(*) FROM content)");
    finish(db);
    return target.path;
}

std::int64_t update_analysis_paths(const Target& target,
                                   const std::map<std::string, std::string>& fixes) {
    std::error_code ec;
    if (fixes.empty() || !fs::exists(target.path, ec)) return 0;
    auto db = Connection::open(target.path, {.sqlcipher_key = target.key});
    db.exec_script("BEGIN IMMEDIATE");
    std::int64_t changed = 0;
    for (const auto& [stick_path, analysis] : fixes) {
        changed += db.execute("UPDATE content SET analysisDataFilePath = ? WHERE path = ?",
                              {analysis, stick_path});
    }
    finish(db);
    return changed;
}

nlohmann::ordered_json describe_onelibrary(const fs::path& path, const std::string& key) {
    auto db = Connection::open(path, {.read_only = true, .sqlcipher_key = key});
    const auto count = [&](const char* table) {
        return sqlite::as_int(db.query_one(fmt::format("SELECT count(*) FROM {}", ident(table)))
                                  ->
                                  operator[](0))
            .value_or(0);
    };
    nlohmann::ordered_json out;
    out["path"] = path.string();
    out["tracks"] = count("content");
    out["playlists"] = count("playlist");
    out["entries"] = count("playlist_content");
    out["playlist_names"] = nlohmann::ordered_json::array();
    for (const auto& row : db.query("SELECT name FROM playlist ORDER BY sequenceNo")) {
        out["playlist_names"].push_back(sqlite::as_text(row[0]).value_or(""));
    }
    if (const auto p = db.query_one("SELECT numberOfContents, createdDate FROM property")) {
        out["property"] = {{"numberOfContents", sqlite::as_int((*p)[0]).value_or(0)},
                           {"createdDate", sqlite::as_text((*p)[1]).value_or("")}};
    }
    return out;
}

}  // namespace djcore::pioneerdb::onelibrary
