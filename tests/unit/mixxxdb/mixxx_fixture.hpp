#pragma once
// A temporary home holding a copy of the library Mixxx 2.3.3 made, plus helpers to look at
// rows directly and to stand in for a running Mixxx.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/sqlite/sqlite.hpp"
#include "support/temp_home.hpp"

namespace korvel_test::mixxx {

class MixxxTest : public TempHomeTest {
  protected:
    MixxxTest();
    ~MixxxTest() override;

    std::filesystem::path db_path() const;
    djcore::sqlite::Connection db() const;  // a writing connection for setting up and checking
    std::int64_t scalar(const std::string& sql, const djcore::sqlite::Params& params = {}) const;

    // A library row at `path` (the file need not exist) with optional grid; gives its id.
    std::int64_t add_row(const std::filesystem::path& path, const djcore::sqlite::Value& beats = {},
                         const std::string& version = "", double bpm = 0.0,
                         const djcore::sqlite::Value& samplerate = {});
    void add_cue(std::int64_t track_id, int type, std::int64_t position, std::int64_t length = 0,
                 std::int64_t hotcue = -1);
    std::vector<std::int64_t> cue_positions(std::int64_t track_id) const;
    std::vector<std::filesystem::path> backups() const;

    // Runs a process named "mixxx" until the test ends.
    void start_mixxx();

    std::vector<std::string> lines;
    djcore::LogFn log = [this](const std::string& l) { lines.push_back(l); };
    bool logged(const std::string& text) const;

  private:
    pid_t mixxx_pid_ = -1;
};

}  // namespace korvel_test::mixxx
