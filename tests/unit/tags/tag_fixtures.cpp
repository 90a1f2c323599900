/*
 * Builds test audio with ffmpeg and checks it with tools other than the code under test: a Python
 * mutagen script for tags, ffprobe for stream counts, and an ffmpeg null decode for validity. Each
 * helper runs a child process through _run. The creators throw std::runtime_error carrying the
 * tool's stderr on a non-zero exit, while the probes report failure as false or -1. frames()
 * filters the JSON that dump() returns.
 */
#include "unit/tags/tag_fixtures.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "djcore/process/process.hpp"

namespace korvel_test::tags {

namespace fs = std::filesystem;
using djcore::process::_run;

namespace {

// Debian's interpreter, where python3-mutagen is installed (a pyenv shim may come first).
constexpr const char* PYTHON = "/usr/bin/python3";

// Not __FILE__: the compiler cache rewrites it relative to the build folder.
fs::path dump_script() {
    // The path is built from the source tree, so the script is found whatever the working
    // directory of the test.
    return fs::path(KORVEL_SOURCE_DIR) / "tests" / "unit" / "tags" / "dump_tags.py";
}

}  // namespace

void make_audio(const fs::path& path, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-y",
        "-v",     "error",    "-f",
        "lavfi",  "-i",       "sine=frequency=440:sample_rate=48000:duration=1"};
    // Extra options go after the input and before the output path, so they apply to the output
    // file.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path.string());
    const auto r = _run(argv);
    if (r.returncode != 0) throw std::runtime_error("ffmpeg: " + r.err);
}

void make_stem(const fs::path& path) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    // The five inputs run at 220, 440, 660, 880 and 1100 Hz, so every stream is distinct.
    for (int i = 0; i < 5; ++i) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(220 * (i + 1)) +
                                     ":sample_rate=44100:duration=1"});
    }
    // Every input's audio is mapped explicitly. Without these maps, ffmpeg would keep only one
    // audio stream.
    for (int i = 0; i < 5; ++i) argv.insert(argv.end(), {"-map", std::to_string(i) + ":a"});
    argv.insert(argv.end(), {"-c:a", "aac", "-f", "mp4", path.string()});
    const auto r = _run(argv);
    if (r.returncode != 0) throw std::runtime_error("ffmpeg: " + r.err);
}

nlohmann::json dump(const fs::path& path) {
    const auto r = _run({PYTHON, dump_script().string(), path.string()});
    if (r.returncode != 0) throw std::runtime_error("dump_tags: " + r.err);
    return nlohmann::json::parse(r.out);
}

std::vector<nlohmann::json> frames(const nlohmann::json& d, const std::string& id,
                                   const std::string& desc) {
    std::vector<nlohmann::json> found;
    // A dump with no ID3 tag gives an empty list instead of failing on the missing key.
    if (!d.contains("id3") || d["id3"].is_null()) return found;
    for (const auto& f : d["id3"]["frames"]) {
        if (f["id"] != id) continue;
        // An empty desc accepts every frame with the id. A frame without a desc field compares as
        // an empty description.
        if (!desc.empty() && f.value("desc", std::string()) != desc) continue;
        found.push_back(f);
    }
    return found;
}

bool decodes(const fs::path& path) {
    const auto r = _run({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:a",
                         "-f", "null", "-"});
    // Any stderr text counts as failure even when the exit code is 0, because at -v error only
    // errors are printed.
    return r.returncode == 0 && r.err.empty();
}

int audio_stream_count(const fs::path& path) {
    const auto r = _run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                         "stream=index", "-of", "csv=p=0", path.string()});
    // Returning -1 keeps a probe failure apart from a real count of zero.
    if (r.returncode != 0) return -1;
    int n = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) ++n;
    }
    return n;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

std::string make_png(const fs::path& dir) {
    const fs::path png = dir / "cover.png";
    const auto r = _run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                         "nullsrc=size=96x96,geq=random(1)*255:random(2)*255:128", "-frames:v", "1",
                         png.string()});
    if (r.returncode != 0) throw std::runtime_error("ffmpeg: " + r.err);
    // The PNG is read into memory and the temporary file is deleted, so it does not remain in the
    // caller's folder.
    std::string data = file_bytes(png);
    fs::remove(png);
    return data;
}

std::string fake_png(std::size_t size) {
    std::string data = "\x89PNG\r\n\x1a\n";
    // Pads with a fixed byte after the eight-byte PNG signature up to exactly size. A size below
    // eight cuts into the signature.
    data.resize(size, '\x42');
    return data;
}

}  // namespace korvel_test::tags
