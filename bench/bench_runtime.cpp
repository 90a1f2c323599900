// Installing a large runtime pack from a local packs server: the memory the installer needs
// beyond its own baseline while it downloads, checks and unpacks (the archive must stream, never
// sit in memory), and how long checking and unpacking take against `tar -xzf` of the same
// archive.
//
// The pack is generated once per run: 256 MiB of content, as a real pack mixes them — model
// weights that do not compress and many small library and script files that do.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "djcore/process/process.hpp"
#include "korvel/runtime/packs.hpp"
#include "korvel/runtime/safe_unpack.hpp"
#include "korvel/runtime/sha256.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MIB = 1024 * 1024;

struct Pack {
    fs::path work;     // everything the benchmark writes
    fs::path archive;  // the served archive
    std::uint64_t content_bytes = 0;
    std::string base_url;
    pid_t server = -1;
};

void write_blob(const fs::path& file, std::uint64_t bytes, std::mt19937_64& rng, bool random) {
    std::string block(MIB, '\0');
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t done = 0; done < bytes; done += block.size()) {
        if (random) {
            for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
                const std::uint64_t v = rng();
                std::memcpy(block.data() + i, &v, 8);
            }
        } else {
            // Text-like: a few hundred distinct lines, as source files and symbol tables are.
            block.clear();
            while (block.size() < MIB)
                block += "def function_" + std::to_string(rng() % 400) + "(value, other):  # " +
                         std::to_string(rng() % 1000) + "\n";
            block.resize(MIB);
        }
        out.write(block.data(),
                  std::streamsize(std::min<std::uint64_t>(block.size(), bytes - done)));
    }
}

int run(const std::vector<std::string>& args) {
    return djcore::process::_run(args).returncode;
}

// What an unpack really wrote, so a fast figure cannot come from a short one.
double mib_below(const fs::path& root) {
    std::uint64_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) bytes += e.file_size();
    return double(bytes) / double(MIB);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 160 MiB in 10 model files, 96 MiB in 1536 small text files; packed with tar and gzip; a
// manifest beside it; python3's http.server serving the folder from a child process, so the
// server's memory is not counted.
Pack& pack() {
    static Pack p = [] {
        Pack p;
        p.work = fs::temp_directory_path() / ("bench_runtime_" + std::to_string(getpid()));
        const fs::path src = p.work / "src" / "big";
        fs::create_directories(src / "models");
        fs::create_directories(src / "lib");
        std::mt19937_64 rng(42);
        for (int i = 0; i < 10; ++i) {
            write_blob(src / "models" / ("weights" + std::to_string(i) + ".bin"), 16 * MIB, rng,
                       true);
            p.content_bytes += 16 * MIB;
        }
        for (int i = 0; i < 1536; ++i) {
            write_blob(src / "lib" / ("module" + std::to_string(i) + ".py"), 64 * 1024, rng, false);
            p.content_bytes += 64 * 1024;
        }
        const fs::path served = p.work / "served";
        fs::create_directories(served);
        p.archive = served / "big-1.tar.gz";
        if (run({"tar", "-czf", p.archive.string(), "-C", (p.work / "src").string(), "big"}) != 0)
            std::abort();
        const nlohmann::json manifest = {{"packs",
                                          {{{"name", "big"},
                                            {"version", "1"},
                                            {"size", fs::file_size(p.archive)},
                                            {"url", "big-1.tar.gz"},
                                            {"sha256", korvel::runtime::sha256_of_file(p.archive)},
                                            {"title", "Big pack"},
                                            {"paths", {"big"}}}}}};
        std::ofstream(served / "manifest.json") << manifest.dump();

        const int port = 20000 + int(getpid() % 20000);
        p.server = fork();
        if (p.server == 0) {
            execlp("python3", "python3", "-m", "http.server", std::to_string(port).c_str(),
                   "--bind", "127.0.0.1", "--directory", served.c_str(), nullptr);
            _exit(127);
        }
        p.base_url = "http://127.0.0.1:" + std::to_string(port) + "/";
        for (int i = 0; i < 100; ++i) {
            if (run({"python3", "-c",
                     "import urllib.request,sys; urllib.request.urlopen(sys.argv[1])",
                     p.base_url + "manifest.json"}) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::atexit([] {
            kill(pack().server, SIGTERM);
            waitpid(pack().server, nullptr, 0);
            std::error_code ec;
            fs::remove_all(pack().work, ec);
        });
        return p;
    }();
    return p;
}

// A whole install (manifest, streamed download, checksum, header check, unpack) in a child
// process with its own home: wall time and peak resident memory beyond the child's size before
// it started.
void BM_InstallFromServer(benchmark::State& state) {
    Pack& p = pack();
    double wall = 0, extra_mib = 0;
    for (auto _ : state) {
        const fs::path home = p.work / "home";
        fs::remove_all(home);
        fs::create_directories(home);
        int fd[2];
        if (pipe(fd) != 0) std::abort();
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", home.c_str(), 1);
            unsetenv("XDG_DATA_HOME");
            setenv("KORVEL_PACKS_URL", p.base_url.c_str(), 1);
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            const bool ok = korvel::runtime::ensure("big", [](const std::string&) {});
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const double mib = ok ? double(after.ru_maxrss - before.ru_maxrss) / 1024.0 : -1;
            (void)!write(fd[1], &mib, sizeof mib);
            _exit(ok ? 0 : 1);
        }
        close(fd[1]);
        (void)!read(fd[0], &extra_mib, sizeof extra_mib);
        close(fd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        wall += seconds_since(t0);
        if (status != 0) state.SkipWithError("the install failed");
    }
    state.counters["installed_mib"] = mib_below(p.work / "home");
    state.counters["archive_mib"] = double(fs::file_size(p.archive)) / double(MIB);
    state.counters["content_mib"] = double(p.content_bytes) / double(MIB);
    state.counters["wall_s"] = wall / double(state.iterations());
    state.counters["peak_growth_mib"] = extra_mib;
}
BENCHMARK(BM_InstallFromServer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Times `unpack` into an empty folder per iteration (emptying and flushing are not timed) and
// reports what it wrote.
void time_unpack(benchmark::State& state, const char* folder,
                 const std::function<bool(const fs::path& archive, const fs::path& root)>& unpack) {
    Pack& p = pack();
    const fs::path root = p.work / folder;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        fs::create_directories(root);
        run({"sync"});
        state.ResumeTiming();
        if (!unpack(p.archive, root)) state.SkipWithError("unpacking failed");
    }
    state.counters["unpacked_mib"] = mib_below(root);
}

// Checking and unpacking the archive from disk, as the installer does after the download.
void BM_CheckAndUnpack(benchmark::State& state) {
    time_unpack(state, "unpacked", [](const fs::path& archive, const fs::path& root) {
        const auto limits = korvel::runtime::limits_for_archive(fs::file_size(archive));
        korvel::runtime::check_archive(archive, limits);
        korvel::runtime::unpack_archive(archive, root, limits);
        return true;
    });
}
BENCHMARK(BM_CheckAndUnpack)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

// The yardstick: tar -xzf of the same archive (gzip runs in its own process beside tar).
void BM_TarXzf(benchmark::State& state) {
    time_unpack(state, "tar", [](const fs::path& archive, const fs::path& root) {
        return run({"tar", "-xzf", archive.string(), "-C", root.string()}) == 0;
    });
}
BENCHMARK(BM_TarXzf)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace
