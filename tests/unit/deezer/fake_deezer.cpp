/*
 * Builds the test double declared in fake_deezer.hpp: a Python environment folder whose bin/deemix
 * is a shell script, and a local HTTP server answering /search. The constructor writes the script
 * with the work folder and a tagged FLAC baked in, registers the search handler, starts the server
 * and maps api.deezer.com to it; the destructor clears that map. The handler and the answer and
 * last_ accessors share body_, query_, limit_ and user_agent_ under mutex_. deemix_call reads the
 * file each script run writes.
 */
#include "fake_deezer.hpp"

#include "djcore/net/http.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/process/process.hpp"
#include "support/fixture_cache.hpp"

namespace korvel_test {

namespace fs = std::filesystem;

namespace {

// Three seconds of noise with artist, title, album and a cover: well above deemix's and the
// conversion's size floors, as a real track is.
fs::path tagged_flac() {
    // The lambda writes cover.png and track.flac into the given dir; the result is that dir joined
    // with track.flac.
    return cached_fixture(
               "deezer-flac-v1",
               [](const fs::path& dir) {
                   const auto run = [](std::vector<std::string> args) {
                       // Prepended so every call ignores standard input, prints only errors and
                       // overwrites existing output.
                       args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
                       const auto r = djcore::process::_run(args);
                       if (r.returncode != 0) throw std::runtime_error("ffmpeg: " + r.err);
                   };
                   // One 500x500 test frame becomes the cover image.
                   run({"-f", "lavfi", "-i", "testsrc=s=500x500:d=1", "-frames:v", "1",
                        (dir / "cover.png").string()});
                   // Three seconds of stereo pink noise, with the cover as an attached PNG picture
                   // stream and the three tags.
                   run({"-f",
                        "lavfi",
                        "-i",
                        "anoisesrc=d=3:c=pink:a=0.3",
                        "-i",
                        (dir / "cover.png").string(),
                        "-map",
                        "0:a",
                        "-map",
                        "1:v",
                        "-ac",
                        "2",
                        "-c:v",
                        "png",
                        "-disposition:v",
                        "attached_pic",
                        "-metadata",
                        "artist=Deezer Artist",
                        "-metadata",
                        "title=Deezer Title",
                        "-metadata",
                        "album=Deezer Album",
                        (dir / "track.flac").string()});
               }) /
           "track.flac";
}

}  // namespace

FakeDeezer::FakeDeezer(const fs::path& env_dir) : env_(env_dir) {
    fs::create_directories(env_ / "bin");
    // bin/python3 links to the python3 found by find_program, so the folder looks like a working
    // environment.
    fs::create_symlink(*djcore::process::find_program("python3"), env_ / "bin/python3");
    const std::string d = work_.path().string();
    // The script takes the argument after -p as its output folder and the last argument as the
    // link; its error branch repeats the token read from .arl and 250 x's, making the line longer
    // than 200 characters.
    write_script(env_ / "bin/deemix", "D='" + d + "'\nF='" + tagged_flac().string() + "'" + R"SH(
out=""; prev=""; link=""
for a in "$@"; do [ "$prev" = "-p" ] && out="$a"; prev="$a"; link="$a"; done
{
  printf '%s\n' "$@"
  echo "cwd=$(pwd)"
  echo "xdg=$XDG_CONFIG_HOME"
  echo "pythonpath=${PYTHONPATH-unset}"
} > "$D/call.txt"
case "$link" in
  */track/1)
    mkdir -p "$out/sub" && cp "$F" "$out/sub/Deezer Artist - Deezer Title.flac";;
  */album/12)
    for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
      cp "$F" "$out/Deezer Artist - Track $i.flac"
    done
    head -c 5000 "$F" > "$out/Deezer Artist - Leftover.flac"
    : > "$out/cover.jpg";;
  */track/bad)
    head -c 150000 /dev/zero > "$out/Broken Artist - Broken.flac";;
  *)
    echo "[track] Downloading"
    echo "ERROR: login refused for ARL $(cat "$XDG_CONFIG_HOME/deemix/.arl"): $(printf 'x%.0s' $(seq 1 250))" >&2
    exit 1;;
esac
)SH");
    // Keeps the q and limit parameters and User-Agent of each request and answers with the current
    // body_, which starts as an empty data list.
    server_.server().Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        query_ = req.get_param_value("q");
        limit_ = req.get_param_value("limit");
        user_agent_ = req.get_header_value("User-Agent");
        res.set_content(body_, "application/json");
    });
    server_.start();
    // Sends api.deezer.com requests to this server for the object's lifetime; the destructor
    // resets the map to empty.
    djcore::net::set_host_map({{"api.deezer.com", server_.base()}}, true);
}

FakeDeezer::~FakeDeezer() {
    djcore::net::set_host_map({}, true);
}

void FakeDeezer::answer(const nlohmann::json& body) {
    // Serialises the JSON and stores it through answer_raw, so both share one locked path.
    answer_raw(body.dump());
}
void FakeDeezer::answer_raw(const std::string& body) {
    std::lock_guard lock(mutex_);
    body_ = body;
}
std::string FakeDeezer::last_query() const {
    std::lock_guard lock(mutex_);
    return query_;
}
std::string FakeDeezer::last_limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}
std::string FakeDeezer::last_user_agent() const {
    std::lock_guard lock(mutex_);
    return user_agent_;
}

std::string FakeDeezer::deemix_call() const {
    // Each run of the script overwrites call.txt, so only the latest call is read.
    return read_text(work_.path() / "call.txt");
}

}  // namespace korvel_test
