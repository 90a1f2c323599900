// "warp --inplace": the tracked beats moved onto a constant grid by rubberband's time map, the
// result written under a temporary name beside the file and renamed into place.

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "djcore/common/rounding.hpp"
#include "djcore/gridan/time_map.hpp"
#include "djcore/gridan/tracker.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/probes.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "grid/warp.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using namespace djcore;

namespace {

// How each kept format is encoded; everything else becomes FLAC.
const std::map<std::string, std::vector<std::string>> KEPT_FORMATS = {
    {".flac", {"-c:a", "flac"}},
    {".mp3", {"-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "3"}},
    {".m4a", {"-c:a", "aac", "-b:a", "256k"}},
    {".ogg", {"-c:a", "libvorbis", "-q:a", "8"}},
    {".opus", {"-c:a", "libopus", "-b:a", "256k"}},
    {".wav", {"-c:a", "pcm_s16le"}},
};

// A scratch folder removed with everything in it.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / fmt::format("korvel_grid-{}", ::getpid());
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

bool run_ok(const std::vector<std::string>& argv, const std::string& what) {
    const auto r = process::_run(argv);
    if (r.returncode == 0) return true;
    say("    " + what + " failed: " + r.err.substr(0, 300));
    return false;
}

}  // namespace

int warp_inplace(const WarpArgs& args, const fs::path& file, const gridan::Analysis& a,
                 const gridan::DriftMeasures& m, const gridan::WarpVerdict& verdict) {
    const std::string name = file.filename().string();
    if (!verdict.warp) {
        say("    not warped: " + verdict.reason);
        say("RESULT\t" + name + "\t");
        return EXIT_DONE;
    }
    const auto rubberband = process::find_program("rubberband");
    if (!rubberband) {
        say("    rubberband not found: install Debian's rubberband-cli and run this again. The "
            "file is left untouched.");
        return EXIT_SOME_FAILED;
    }
    std::string ext = file.extension().string();
    if (!args.keep_format || !KEPT_FORMATS.contains(ext)) ext = ".flac";
    const double rate = tools::_probe_sr(file).value_or(44100);
    const double target_bpm = round_half_even(m.bpm);  // at the level the beats were tracked
    const double period = 60.0 / target_bpm;
    const auto map = gridan::straighten(a.tracked_beats, period, a.duration_sec);

    Scratch scratch;
    const fs::path source = scratch.dir / "source.wav", warped = scratch.dir / "warped.wav";
    const fs::path map_file = scratch.dir / "map.txt";
    if (!run_ok({tools::FFMPEG(), "-nostdin", "-y", "-v", "error", "-i", file.string(), "-map",
                 "0:a:0", "-c:a", "pcm_f32le", source.string()},
                "decoding")) {
        return EXIT_SOME_FAILED;
    }
    {
        std::ofstream out(map_file);
        for (const auto& [src, tgt] : map.points) {
            out << round_half_even_int(src * rate) << ' ' << round_half_even_int(tgt * rate)
                << '\n';
        }
    }
    const auto started = std::chrono::steady_clock::now();
    if (!run_ok({*rubberband, "-q", "-D", fmt::format("{:.6f}", map.target_duration_sec), "-M",
                 map_file.string(), source.string(), warped.string()},
                "rubberband")) {
        say("    The file is left untouched.");
        return EXIT_SOME_FAILED;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    say(fmt::format("    rubberband: {:.1f} s", seconds));

    const fs::path target = file.parent_path() / (file.stem().string() + ext);
    const fs::path temp = file.parent_path() / (file.stem().string() + ".warp-tmp" + ext);
    std::vector<std::string> encode = {tools::FFMPEG(),
                                       "-nostdin",
                                       "-y",
                                       "-v",
                                       "error",
                                       "-i",
                                       warped.string(),
                                       "-i",
                                       file.string(),
                                       "-map",
                                       "0:a",
                                       "-map",
                                       "1:v?",
                                       "-map_metadata",
                                       "1",
                                       "-c:v",
                                       "copy",
                                       "-disposition:v",
                                       "attached_pic"};
    const auto& codec = KEPT_FORMATS.at(ext);
    encode.insert(encode.end(), codec.begin(), codec.end());
    encode.push_back(temp.string());
    if (!run_ok(encode, "encoding")) {
        std::error_code ec;
        fs::remove(temp, ec);
        say("    The file is left untouched.");
        return EXIT_SOME_FAILED;
    }
    fs::rename(temp, target);
    if (target != file) fs::remove(file);

    // The first beat stayed in place; the "1" keeps its place in the bar.
    const double bar = gridan::BEATS_PER_BAR * period;
    double first = a.tracked_beats.front();
    if (a.grid) {
        const double k = std::round((a.grid->first_beat_sec - first) / period);
        first += std::fmod(std::fmod(k, 4) + 4, 4) * period;
    }
    first -= std::floor(first / bar) * bar;
    const nlohmann::json grid = {{"bpm", gridan::fold_into_range(target_bpm, args.range)},
                                 {"first_beat_sec", round_half_even(first, 4)}};
    say("GRID\t" + name + "\t" + grid.dump());
    say("RESULT\t" + name + "\t" + target.string());
    return EXIT_DONE;
}

}  // namespace korvel_grid
