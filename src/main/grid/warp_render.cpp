/*
 * Turns the tracked beats into a warp plan and renders audio along it. plan_warp fixes the target
 * BPM, the time map and the bar-aligned first beat. Scratch holds the intermediate files for one
 * warp, and stretch_stream decodes one stream, writes the map in frames and runs rubberband. Tool
 * runs print their own failures through run_ok, so callers only check the boolean.
 */
#include "grid/warp_render.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "djcore/common/rounding.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/probes.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "grid/commands.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using namespace djcore;

WarpPlan plan_warp(const fs::path& file, const gridan::Analysis& a,
                   const gridan::DriftMeasures& m) {
    WarpPlan plan;
    plan.rate = tools::_native_rate(file).value_or(44100);
    // The BPM is rounded to a whole number: for example, 127.6 becomes 128, making the period
    // below 60/128 = 0.46875 s.
    plan.target_bpm = round_half_even(m.bpm);
    const double period = 60.0 / plan.target_bpm;
    plan.map = gridan::straighten(a.tracked_beats, period, a.duration_sec);
    // The first beat stays in place; the "1" keeps its place in the bar.
    const double bar = gridan::BEATS_PER_BAR * period;
    // This needs at least one tracked beat.
    double first = a.tracked_beats.front();
    if (a.grid) {
        const double k = std::round((a.grid->first_beat_sec - first) / period);
        // The double fmod keeps the shift between 0 and BEATS_PER_BAR-1 beats even when k is
        // negative, so the first beat only moves forward to the bar position of the grid's "1".
        first += std::fmod(std::fmod(k, gridan::BEATS_PER_BAR) + gridan::BEATS_PER_BAR,
                           gridan::BEATS_PER_BAR) *
                 period;
    }
    // The first beat is pulled back by whole bars into [0, bar): a first beat at 2.5 s with a
    // 1.875 s bar becomes 0.625 s.
    plan.first_beat_sec = first - std::floor(first / bar) * bar;
    return plan;
}

Scratch::Scratch() : dir_(fs::temp_directory_path() / fmt::format("korvel_grid-{}", ::getpid())) {
    fs::create_directories(dir_);
}

Scratch::~Scratch() {
    std::error_code ec;
    // Removal errors are swallowed so the destructor never throws.
    fs::remove_all(dir_, ec);
}

bool run_ok(const std::vector<std::string>& argv, const std::string& what) {
    const auto r = process::_run(argv);
    if (r.returncode == 0) return true;
    // Only the first 300 characters of the tool's stderr are shown.
    say("    " + what + " failed: " + r.err.substr(0, 300));
    return false;
}

std::optional<std::string> find_rubberband() {
    auto rb = process::find_program("rubberband");
    if (!rb) {
        say("    rubberband not found: install Debian's rubberband-cli and run this again. The "
            "file is left untouched.");
    }
    return rb;
}

bool stretch_stream(const std::string& rubberband, const fs::path& file, int stream,
                    const WarpPlan& plan, const Scratch& scratch, const fs::path& out_wav) {
    const fs::path source = scratch.dir() / fmt::format("source-{}.wav", stream);
    const fs::path map_file = scratch.dir() / "map.txt";
    if (!run_ok({tools::FFMPEG(), "-nostdin", "-y", "-v", "error", "-i", file.string(), "-map",
                 fmt::format("0:a:{}", stream), "-c:a", "pcm_f32le", source.string()},
                "decoding")) {
        return false;
    }
    {
        std::ofstream out(map_file);
        // The map gets one line per point, source frame then target frame: at 44100 Hz the point
        // from 1.0 s to 1.02 s is written as "44100 44982".
        for (const auto& [src, tgt] : plan.map.points) {
            out << round_half_even_int(src * plan.rate) << ' '
                << round_half_even_int(tgt * plan.rate) << '\n';
        }
    }
    const auto started = std::chrono::steady_clock::now();
    // A time map needs an overall length as well; it is the map's own end.
    const bool ok =
        run_ok({rubberband, "-q", "-D", fmt::format("{:.6f}", plan.map.target_duration_sec), "-M",
                map_file.string(), source.string(), out_wav.string()},
               "rubberband");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (ok) say(fmt::format("    rubberband: {:.1f} s", seconds));
    return ok;
}

}  // namespace korvel_grid
