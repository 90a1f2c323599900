/*
 * Gives each test a fresh copy of an empty Mixxx 2.3.3 library at the platform's database path
 * inside the temporary home. Helpers insert location, library and cue rows and read them back,
 * each over a short-lived connection. start_mixxx exports a fake process name, runs a copy of
 * sleep under that name and waits until the running check sees it; the destructor kills and reaps
 * that process. Lines passed to log collect in lines, which logged searches by substring.
 */
#include "unit/mixxxdb/mixxx_fixture.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "djcore/platform/platform.hpp"
#include "support/fake_mixxx.hpp"

namespace korvel_test::mixxx {

namespace fs = std::filesystem;
using namespace djcore::sqlite;

MixxxTest::MixxxTest() {
    fs::create_directories(db_path().parent_path());
    fs::copy_file(fs::path(KORVEL_SHARED_FIXTURES) / "mixxx" / "mixxxdb-2.3.3-empty.sqlite",
                  db_path());
    // Owner read and write are added so the copied database can be written to.
    fs::permissions(db_path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
}

MixxxTest::~MixxxTest() {
    if (mixxx_pid_ > 0) {
        // Killing and then reaping means the sleep child neither outlives the test nor stays a
        // zombie.
        kill(mixxx_pid_, SIGKILL);
        waitpid(mixxx_pid_, nullptr, 0);
        ::unsetenv("KORVEL_MIXXX_PROCESS_NAME");
    }
}

fs::path MixxxTest::db_path() const {
    return djcore::platform::folders().mixxx_db;
}

Connection MixxxTest::db() const {
    return Connection::open(db_path());
}

std::int64_t MixxxTest::scalar(const std::string& sql, const Params& params) const {
    auto c = db();
    const auto row = c.query_one(sql, params);
    // -999 stands for both a missing row and a value that as_int cannot give.
    return row ? as_int((*row)[0]).value_or(-999) : -999;
}

std::int64_t MixxxTest::add_row(const fs::path& path, const Value& beats,
                                const std::string& version, double bpm, const Value& samplerate) {
    auto c = db();
    // filesize is always 1 and the title is the file stem, whatever the file holds.
    c.execute(
        "INSERT INTO track_locations (location, filename, directory, filesize, fs_deleted, "
        "needs_verification) VALUES (?, ?, ?, 1, 0, 0)",
        {path.string(), path.filename().string(), path.parent_path().string()});
    const auto loc = c.last_insert_rowid();
    c.execute(
        "INSERT INTO library (location, title, beats, beats_version, bpm, samplerate, "
        "mixxx_deleted) VALUES (?, ?, ?, ?, ?, ?, 0)",
        {loc, path.stem().string(), beats, version, bpm, samplerate});
    return c.last_insert_rowid();
}

void MixxxTest::add_cue(std::int64_t track_id, int type, std::int64_t position, std::int64_t length,
                        std::int64_t hotcue) {
    db().execute(
        "INSERT INTO cues (track_id, type, position, length, hotcue) VALUES (?, ?, ?, ?, ?)",
        {track_id, std::int64_t{type}, position, length, hotcue});
}

std::vector<std::int64_t> MixxxTest::cue_positions(std::int64_t track_id) const {
    std::vector<std::int64_t> out;
    // Ordered by id, that is insertion order, which the tests' expected lists follow.
    for (const auto& r :
         db().query("SELECT position FROM cues WHERE track_id = ? ORDER BY id", {track_id})) {
        out.push_back(*as_int(r[0]));
    }
    return out;
}

std::vector<fs::path> MixxxTest::backups() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(db_path().parent_path())) {
        if (e.path().filename().string().starts_with("mixxxdb.sqlite.bak-"))
            out.push_back(e.path());
    }
    return out;
}

void MixxxTest::start_mixxx() {
    ::setenv("KORVEL_MIXXX_PROCESS_NAME", fake_mixxx_name().c_str(), 1);
    // The name is exported to KORVEL_MIXXX_PROCESS_NAME first, and the executable copy carries
    // that same name.
    const fs::path exe = home() / "bin" / fake_mixxx_name();
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    mixxx_pid_ = fork();
    if (mixxx_pid_ == 0) {
        // The child becomes 'sleep 60' under the fake name, or exits with 127 if exec fails.
        execl(exe.c_str(), exe.filename().c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Polls up to 100 × 20 ms, about 2 s, before asserting.
    for (int i = 0; i < 100 && !djcore::platform::mixxx_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(djcore::platform::mixxx_running());
}

bool MixxxTest::logged(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace korvel_test::mixxx
