// The stick's encrypted library database, judged by the reference SQLCipher (a separate reader
// program built from npm @journeyapps/sqlcipher): a new file, merging into a file that reader
// made, a file under another key, and the analysis-path update.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "djcore/pioneerdb/onelibrary.hpp"
#include "djcore/process/process.hpp"
#include "korvel/settings/settings.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
// Qualified, not a using-directive: in a unity batch it would reach the next test file too.
namespace onelib = djcore::pioneerdb::onelibrary;
using Json = nlohmann::json;

std::string default_key() {
    return korvel::DEFAULTS()["onelibrary_key"].get<std::string>();
}

// Runs the reference reader; gives its exit code and its dump.
std::pair<int, Json> reference_read(const fs::path& db, const std::string& key,
                                    const std::optional<fs::path>& script = std::nullopt) {
    std::vector<std::string> argv = {KORVEL_SQLCIPHER_READER, db.string(), key};
    if (script) argv.insert(argv.end(), {"--exec", script->string()});
    const auto r = djcore::process::_run(argv, {.timeout = 60.0});
    if (r.returncode != 0) return {r.returncode, Json::object({{"error", r.err}})};
    return {0, Json::parse(r.out)};
}

Json dump(const fs::path& db) {
    auto [rc, out] = reference_read(db, default_key());
    EXPECT_EQ(rc, 0) << out.dump();
    EXPECT_EQ(out["integrity"], Json::array()) << "cipher_integrity_check failed";
    return out["tables"];
}

// Rows of one table as column -> value objects.
std::vector<Json> rows(const Json& tables, const std::string& table) {
    std::vector<Json> out;
    const Json& t = tables.at(table);
    for (const auto& r : t["rows"]) {
        Json row = Json::object();
        for (std::size_t i = 0; i < r.size(); ++i) row[t["columns"][i].get<std::string>()] = r[i];
        out.push_back(row);
    }
    return out;
}

bool has_side_files(const fs::path& db) {
    for (const char* s : {"-wal", "-shm", "-journal"}) {
        if (fs::exists(db.string() + s)) return true;
    }
    return false;
}

onelib::Track track(std::int64_t id, const std::string& path, std::int64_t artist = 0) {
    onelib::Track t;
    t.id = id;
    t.title = "Title " + std::to_string(id);
    t.artist_id = artist;
    t.key_id = 1;
    t.tempo = 12850;
    t.duration = 215.9;
    t.file_path = path;
    t.filename = fs::path(path).filename().string();
    t.analyze_path = "/PIONEER/USBANLZ/P024/0002B56A/ANLZ0000.DAT";
    t.content_id = 0x1234567;
    return t;
}

onelib::Library small_library() {
    onelib::Library lib;
    lib.tracks = {track(1, "/Music/Set/001 - A.mp3", 1), track(2, "/Music/Set/002 - B.mp3")};
    lib.artists = {{1, "Artist One"}};
    lib.keys = {{1, "8A"}};
    lib.playlists = {{5, "Set"}, {6, "Warm-up"}};
    lib.entries = {{5, 1, 1}, {5, 2, 2}, {6, 2, 1}};
    return lib;
}

class OneLibrary : public ::testing::Test {
  protected:
    korvel_test::TempDir dir;
    fs::path db = dir.path() / "exportLibrary.db";
    onelib::Target target{db, default_key(), "2026-01-02", nullptr};
};

TEST_F(OneLibrary, NewDatabaseIsReadByReferenceSqlcipherWithItsDefaults) {
    onelib::write_onelibrary(target, small_library());
    EXPECT_FALSE(has_side_files(db));
    const Json t = dump(db);

    const auto content = rows(t, "content");
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["content_id"], 1);
    EXPECT_EQ(content[0]["titleForSearch"], "title 1");
    EXPECT_EQ(content[0]["bpmx100"], 12850);
    EXPECT_EQ(content[0]["length"], 215);
    EXPECT_EQ(content[0]["artist_id_artist"], 1);
    EXPECT_EQ(content[1]["artist_id_artist"], nullptr);  // artist 0 is none
    EXPECT_EQ(content[0]["path"], "/Music/Set/001 - A.mp3");
    EXPECT_EQ(content[0]["dateAdded"], "2026-01-02");
    EXPECT_EQ(content[0]["masterDbId"], 3677559003u);
    EXPECT_EQ(content[0]["masterContentId"], 0x1234567);
    EXPECT_EQ(content[0]["analysisDataFilePath"], "/PIONEER/USBANLZ/P024/0002B56A/ANLZ0000.DAT");
    EXPECT_EQ(content[0]["contentLink"], 0xC0700);

    const auto playlists = rows(t, "playlist");
    ASSERT_EQ(playlists.size(), 2u);
    EXPECT_EQ(playlists[1]["name"], "Warm-up");
    EXPECT_EQ(playlists[1]["sequenceNo"], 1);
    EXPECT_EQ(rows(t, "playlist_content").size(), 3u);
    const auto property = rows(t, "property");
    ASSERT_EQ(property.size(), 1u);
    EXPECT_EQ(property[0]["numberOfContents"], 2);
    EXPECT_EQ(property[0]["createdDate"], "2026-01-02");
    for (const char* table : onelib::STATIC_TABLES) EXPECT_FALSE(rows(t, table).empty()) << table;

    // Nothing at all: still the schema, the fixed rows and a property row counting 0.
    fs::remove(db);
    onelib::write_onelibrary(target, {});
    const Json empty = dump(db);
    EXPECT_TRUE(rows(empty, "content").empty());
    EXPECT_EQ(rows(empty, "property")[0]["numberOfContents"], 0);
    EXPECT_EQ(rows(empty, "color").size(), 8u);
}

// The file comes from the reference implementation, holding rows our input collides with: an
// id taken by another track and by another playlist, a track already there under another id,
// and a playlist link that exists at another position.
TEST_F(OneLibrary, MergeIntoReferenceMadeFileKeepsOldRowsAndResolvesCollidingIds) {
    std::string script;
    const Json schema = Json::parse(onelib::schema_json());
    for (const auto& e : schema["schema"]) {
        if (e["type"] == "table") script += e["sql"].get<std::string>() + ";\n";
    }
    script +=
        "INSERT INTO artist VALUES (1, 'Someone Else', 'someone else');\n"
        "INSERT INTO content (content_id, title, path, artist_id_artist) VALUES "
        "(1, 'Theirs', '/Music/Theirs.mp3', 1), (2, 'Same file', '/Music/Set/002 - B.mp3', NULL);\n"
        "INSERT INTO playlist VALUES (5, 0, 'Their list', 0, 0, 0), (6, 1, 'Warm-up', 0, 0, 0);\n"
        "INSERT INTO playlist_content VALUES (6, 2, 7);\n"
        "INSERT INTO property VALUES ('', '1000', 2, '2025-05-05', 0, 0);\n";
    korvel_test::write_text(dir.path() / "make.sql", script);
    const auto made = reference_read(db, default_key(), dir.path() / "make.sql");
    ASSERT_EQ(made.first, 0) << made.second.dump();
    const Json before = dump(db);

    std::vector<std::string> log;
    target.log = [&](const std::string& line) { log.push_back(line); };
    onelib::merge_onelibrary(target, small_library());
    EXPECT_FALSE(has_side_files(db));
    const Json after = dump(db);

    // Every old row is still there, unchanged (property aside: its count follows the content).
    for (const char* table : {"artist", "content", "playlist", "playlist_content"}) {
        const auto old_rows = rows(before, table);
        const auto new_rows = rows(after, table);
        ASSERT_GE(new_rows.size(), old_rows.size()) << table;
        for (std::size_t i = 0; i < old_rows.size(); ++i) EXPECT_EQ(new_rows[i], old_rows[i]);
    }
    // Track 1 collides with "Theirs" and becomes 3; track 2 is their row 2 by path.
    const auto content = rows(after, "content");
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content[2]["content_id"], 3);
    EXPECT_EQ(content[2]["path"], "/Music/Set/001 - A.mp3");
    // Artist 1 is someone else there: ours gets 2, and the track points at it.
    EXPECT_EQ(rows(after, "artist")[1]["name"], "Artist One");
    EXPECT_EQ(content[2]["artist_id_artist"], 2);
    // Playlist 5 is another list there: ours becomes 7, after their two (sequence 2). Warm-up
    // is theirs already, and its link to track 2 exists at another position.
    const auto playlists = rows(after, "playlist");
    ASSERT_EQ(playlists.size(), 3u);
    EXPECT_EQ(playlists[2]["playlist_id"], 7);
    EXPECT_EQ(playlists[2]["name"], "Set");
    EXPECT_EQ(playlists[2]["sequenceNo"], 2);
    Json links = Json::array();
    for (const auto& r : rows(after, "playlist_content")) {
        links.push_back({r["playlist_id"], r["content_id"], r["sequenceNo"]});
    }
    EXPECT_EQ(links, Json::parse("[[6,2,7],[7,3,1],[7,2,2]]"));
    EXPECT_EQ(rows(after, "property")[0]["numberOfContents"], 3);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const auto& l) { return l.find("already belongs") != l.npos; }),
              3);

    // The same input again adds nothing.
    onelib::merge_onelibrary(target, small_library());
    EXPECT_EQ(dump(db), after);
}

TEST_F(OneLibrary, FileUnderAnotherKeyIsKeptAsBackupAndWrittenAnew) {
    target.key = std::string(64, 'x');
    onelib::write_onelibrary(target, {});
    EXPECT_NE(reference_read(db, default_key()).first, 0);  // the reader refuses the wrong key

    target.key = default_key();
    std::vector<std::string> log;
    target.log = [&](const std::string& line) { log.push_back(line); };
    onelib::merge_onelibrary(target, small_library());
    EXPECT_EQ(rows(dump(db), "content").size(), 2u);
    int backups = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("exportLibrary.db.unreadable-", 0) == 0) {
            ++backups;
            EXPECT_EQ(reference_read(e.path(), std::string(64, 'x')).first, 0);
        }
    }
    EXPECT_EQ(backups, 1);
    ASSERT_FALSE(log.empty());
    for (const auto& line : log) EXPECT_EQ(line.find(default_key()), std::string::npos);
}

TEST_F(OneLibrary, AnalysisPathsFollowMovedFiles) {
    onelib::write_onelibrary(target, small_library());
    EXPECT_EQ(onelib::update_analysis_paths(target, {}), 0);
    const std::string moved = "/PIONEER/USBANLZ/P001/00000001/ANLZ0001.DAT";
    EXPECT_EQ(
        onelib::update_analysis_paths(target, {{"/Music/Set/002 - B.mp3", moved}, {"/none", "x"}}),
        1);
    EXPECT_FALSE(has_side_files(db));
    const auto content = rows(dump(db), "content");
    EXPECT_EQ(content[1]["analysisDataFilePath"], moved);
    EXPECT_NE(content[0]["analysisDataFilePath"], moved);
    fs::remove(db);
    EXPECT_EQ(onelib::update_analysis_paths(target, {{"/a", "/b"}}), 0);
}

}  // namespace
