// The whole chain (`korvel local` with every offline step on) against its floor: one ffmpeg
// decode and one mastering pass per track, two tracks at a time. Prints wall and CPU time,
// ffmpeg processes per track (counted by a wrapper first on PATH) and the ratio chain ÷ floor;
// also the chain's own ffmpeg runs alone, the part of its time no in-process work can remove.
//
// Usage: bench_chain [--tracks N] [--runs R] [--dir CACHE]
// The generated tracks are kept in CACHE (default: the system's temporary folder) and reused.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "djcore/analyze/decode.hpp"
#include "djcore/mastering/club_master.hpp"
#include "djcore/process/process.hpp"
#include "generator.hpp"

namespace fs = std::filesystem;

namespace {

double cpu_of_children() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Timing {
    double wall = 0, cpu = 0;
};

template <typename F>
Timing timed(F&& body) {
    const double cpu0 = cpu_of_children();
    const auto t0 = std::chrono::steady_clock::now();
    body();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            cpu_of_children() - cpu0};
}

// 2 to 6 minutes, MP3 and FLAC in turn, tempos a DJ set would hold.
std::vector<fs::path> generate(const fs::path& dir, int tracks, double& audio_minutes) {
    fs::create_directories(dir);
    std::vector<fs::path> files;
    audio_minutes = 0;
    for (int i = 0; i < tracks; ++i) {
        grid_bench::TrackRecipe recipe;
        recipe.bpm = 120 + (i * 3) % 11;
        recipe.seconds = tracks > 1 ? 120 + 240.0 * i / (tracks - 1) : 180;
        recipe.ext = i % 2 ? ".flac" : ".mp3";
        recipe.seed = static_cast<unsigned>(i + 1);
        recipe.name = "Artist " + std::to_string(i + 1) + " - Track " + std::to_string(i + 1);
        const fs::path file = dir / (recipe.name + recipe.ext);
        if (!fs::exists(file)) {
            grid_bench::Truth truth;
            grid_bench::write_track(file, recipe);
        }
        files.push_back(file);
        audio_minutes += recipe.seconds / 60;
    }
    return files;
}

// A wrapper that logs each ffmpeg command line, then runs the real program.
fs::path write_counting_ffmpeg(const fs::path& dir, const fs::path& log) {
    fs::create_directories(dir);
    const fs::path shim = dir / "ffmpeg";
    std::ofstream(shim) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log.string()
                        << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(shim, fs::perms(0755));
    return dir;
}

// What a logged ffmpeg run was for, by its arguments.
std::string kind_of(const std::string& args) {
    const auto has = [&](const char* part) { return args.find(part) != std::string::npos; };
    if (has("-h filter")) return "capability check";
    if (has("-filter_complex")) return "mastering";
    if (has("-ar 22050") && has("ebur128")) return "check + tempo/key + loudness";
    if (has("-ar 22050") && has("-t 150")) return "tempo/key decode";
    if (has("-ar 22050")) return "grid analyzer decode";
    if (has("ebur128")) return "loudness";
    if (has("-t 1 ")) return "readable check";
    if (has("-f null")) return "header probe (full decode)";
    return "other";
}

struct ChainRun {
    Timing time;
    std::map<std::string, int> runs_by_kind;
    int ffmpeg_runs = 0;
};

ChainRun run_chain(const fs::path& tracks_dir, const fs::path& work,
                   const std::vector<std::string>& settings = {}) {
    const fs::path home = work / "home";
    fs::create_directories(home / ".mixxx");
    fs::copy_file(fs::path(KORVEL_SHARED_FIXTURES) / "mixxx" / "mixxxdb-2.3.3-empty.sqlite",
                  home / ".mixxx" / "mixxxdb.sqlite");
    const fs::path log = work / "ffmpeg-runs.txt";
    const fs::path shim_dir = write_counting_ffmpeg(work / "shim", log);
    djcore::Environment env = djcore::current_environment();
    env["HOME"] = home.string();
    env["PATH"] = shim_dir.string() + ":" + env["PATH"];
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR"})
        env.erase(xdg);

    ChainRun run;
    djcore::process::RunResult result;
    std::vector<std::string> argv = {KORVEL_PROGRAM, "local", tracks_dir.string(), "--name",
                                     "Bench set"};
    for (const auto& s : settings) argv.insert(argv.end(), {"--set", s});
    run.time = timed([&] { result = djcore::process::_run(argv, {.env = env}); });
    if (result.returncode != 0) {
        std::fprintf(stderr, "korvel local failed (%d):\n%s%s\n", result.returncode,
                     result.out.c_str(), result.err.c_str());
        std::exit(1);
    }
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        ++run.runs_by_kind[kind_of(line)];
        ++run.ffmpeg_runs;
    }
    return run;
}

// per_track(i) for every track, two tracks at a time (one per core), timed as a whole.
Timing two_at_a_time(std::size_t tracks, const std::function<void(std::size_t)>& per_track) {
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (size_t i; (i = next++) < tracks;) per_track(i);
    };
    return timed([&] {
        std::thread a(worker), b(worker);
        a.join();
        b.join();
    });
}

Timing run_floor(const std::vector<fs::path>& files, const fs::path& work) {
    fs::create_directories(work);
    const std::string filter = djcore::mastering::build_filter(djcore::mastering::MasterSettings{});
    return two_at_a_time(files.size(), [&](std::size_t i) {
        djcore::process::_run({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i",
                               files[i].string(), "-f", "null", "-"});
        const auto out = djcore::mastering::master_one(
            "/usr/bin/ffmpeg", files[i], work / (std::to_string(i) + ".flac"), filter, "320k");
        if (out.error) {
            std::fprintf(stderr, "mastering failed: %s\n", out.error->c_str());
            std::exit(1);
        }
    });
}

// The chain's own ffmpeg runs and nothing else, two at a time: per track the check (whole-track
// decode to the analysis rate with the source's EBU R 128 measurement) and the mastering run with
// its measurement and analysis tap. What the chain adds above this is its in-process analyses
// (tempo, key, beat grids of source and master), tag writes, renames, Mixxx and exports.
Timing run_ffmpeg_work(const std::vector<fs::path>& files, const fs::path& work) {
    fs::create_directories(work);
    const std::string filter = djcore::mastering::build_filter(djcore::mastering::MasterSettings{});
    return two_at_a_time(files.size(), [&](std::size_t i) {
        const auto checked =
            djcore::analyze::_decode_measuring(files[i], djcore::analyze::WHOLE_TRACK, false);
        const auto out = djcore::mastering::master_one("/usr/bin/ffmpeg", files[i],
                                                       work / (std::to_string(i) + ".flac"), filter,
                                                       "320k", djcore::analyze::SR);
        if (checked.samples.empty() || out.error) {
            std::fprintf(stderr, "the chain's ffmpeg runs failed on %s\n",
                         files[i].string().c_str());
            std::exit(1);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    int tracks = 12, runs = 1;
    fs::path cache = fs::temp_directory_path() / "korvel-bench-chain";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--tracks") tracks = std::stoi(argv[i + 1]);
        if (a == "--runs") runs = std::stoi(argv[i + 1]);
        if (a == "--dir") cache = argv[i + 1];
    }
    double minutes = 0;
    const fs::path tracks_dir = cache / ("tracks-" + std::to_string(tracks));
    const auto files = generate(tracks_dir, tracks, minutes);
    std::printf("%d tracks, %.1f audio minutes (MP3 and FLAC, 2-6 min), %d run(s)\n", tracks,
                minutes, runs);

    // Every offline step, then the same without the grid analyzer (beat grids and cues), whose
    // own decode and analysis the floor does not count.
    struct Config {
        const char* name;
        std::vector<std::string> settings;
        std::vector<double> wall, cpu, ratio;
        ChainRun last;
    };
    Config configs[] = {
        {"every offline step", {}, {}, {}, {}, {}},
        {"without the grid analyzer", {"opt_beatgrid=false", "opt_cues=false"}, {}, {}, {}, {}}};
    std::vector<double> floor_wall, floor_cpu, ffmpeg_wall, ffmpeg_cpu, ffmpeg_ratio;
    for (int r = 0; r < runs; ++r) {
        const fs::path work = cache / ("run-" + std::to_string(::getpid()));
        fs::remove_all(work);
        const Timing floor = run_floor(files, work / "floor");
        floor_wall.push_back(floor.wall);
        floor_cpu.push_back(floor.cpu);
        std::printf("run %d: floor %.1f s wall, %.1f s CPU\n", r + 1, floor.wall, floor.cpu);
        const Timing ffmpeg_work = run_ffmpeg_work(files, work / "ffmpeg-work");
        fs::remove_all(work / "ffmpeg-work");
        ffmpeg_wall.push_back(ffmpeg_work.wall);
        ffmpeg_cpu.push_back(ffmpeg_work.cpu);
        ffmpeg_ratio.push_back(ffmpeg_work.wall / floor.wall);
        std::printf("  the chain's ffmpeg runs alone: %.1f s wall, %.1f s CPU, ratio %.2f\n",
                    ffmpeg_work.wall, ffmpeg_work.cpu, ffmpeg_ratio.back());
        for (auto& c : configs) {
            c.last = run_chain(tracks_dir, work / "chain", c.settings);
            fs::remove_all(work / "chain");
            c.wall.push_back(c.last.time.wall);
            c.cpu.push_back(c.last.time.cpu);
            c.ratio.push_back(c.last.time.wall / floor.wall);
            std::printf("  %s: %.1f s wall, %.1f s CPU, ratio %.2f\n", c.name, c.last.time.wall,
                        c.last.time.cpu, c.ratio.back());
        }
        fs::remove_all(work);
    }
    std::printf("\nmedian floor: %.1f s wall, %.1f s CPU\n", median(floor_wall), median(floor_cpu));
    std::printf("median of the chain's ffmpeg runs alone: %.1f s wall, %.1f s CPU, ratio %.2f\n",
                median(ffmpeg_wall), median(ffmpeg_cpu), median(ffmpeg_ratio));
    for (const auto& c : configs) {
        std::printf("\n%s: median %.1f s wall, %.1f s CPU\n", c.name, median(c.wall),
                    median(c.cpu));
        std::printf("  median ratio chain / floor (wall): %.2f (target <= 1.3)\n", median(c.ratio));
        std::printf("  ffmpeg processes per track: %.2f (target <= 3)\n",
                    static_cast<double>(c.last.ffmpeg_runs) / tracks);
        for (const auto& [kind, n] : c.last.runs_by_kind)
            std::printf("    %-28s %d\n", kind.c_str(), n);
    }
    return 0;
}
