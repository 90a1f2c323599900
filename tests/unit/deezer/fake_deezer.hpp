#pragma once
// Deezer without the internet: the public API's search answered by a local server (the host
// map sends api.deezer.com there), and a stand-in deemix in a stand-in environment. The
// stand-in records how it was started, then acts on the link's last two path parts:
//   track/1   one tagged FLAC with a cover, in a subfolder, named by Deezer's metadata
//   album/12  twelve FLACs, plus a cover image and a FLAC too small to be a track
//   track/bad a ".flac" ffmpeg cannot read
//   otherwise progress on standard output and an error line naming the token on standard error

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>

#include "support/local_http.hpp"
#include "support/temp_home.hpp"

namespace korvel_test {

class FakeDeezer {
  public:
    // The environment goes to `env_dir` (bin/python3 and bin/deemix).
    explicit FakeDeezer(const std::filesystem::path& env_dir);
    ~FakeDeezer();

    // What the search answers from now on (the API's JSON object).
    void answer(const nlohmann::json& body);
    void answer_raw(const std::string& body);
    // The query keys and User-Agent of the latest search.
    std::string last_query() const;
    std::string last_limit() const;
    std::string last_user_agent() const;

    // The stand-in's record of its latest run: one argument a line, then "cwd=", "xdg=" and
    // "pythonpath=" lines; empty before the first run.
    std::string deemix_call() const;
    std::filesystem::path python() const { return env_ / "bin/python3"; }

  private:
    TempDir work_;
    std::filesystem::path env_;
    LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::string body_ = R"({"data":[]})";
    std::string query_, limit_, user_agent_;
};

}  // namespace korvel_test
