// The stick waveforms on generated audio of 2-6 minutes, including lengths whose preview
// columns have large prime factors (no padding: FFTW plans for any length). Per track: the CPU
// of decoding (ffmpeg, as the user's CPU of the child) and of compute, and the peak memory of
// compute beyond its input; then the throughput of one and of two workers.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <thread>

#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/waveform.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::pioneerdb;

// Sample counts: 2, 2.5, 4 and 6 minutes, and two lengths whose 1200- and 100-column previews
// have prime-heavy column lengths (1200 x 7919 + 5; 100 x 2^7 x 613 + 3).
const std::vector<std::size_t> LENGTHS = {5292000,  6615000,         10584000,
                                          15876000, 1200 * 7919 + 5, 100 * 78464 + 3};

std::vector<float> audio(std::size_t n) {
    std::vector<float> x(n);
    std::uint32_t s = 7;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        const double t = double(i) / 44100;
        x[i] = float(0.4 * std::sin(2 * std::numbers::pi * 55 * t) *
                         (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2.1 * t)) +
                     0.2 * (double(s >> 8) / double(1 << 24) - 0.5));
    }
    return x;
}

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double minutes(std::size_t n) {
    return double(n) / 44100 / 60;
}

void BM_Compute(benchmark::State& state) {
    const auto x = audio(LENGTHS[state.range(0)]);
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu();
        benchmark::DoNotOptimize(waveform::compute_samples(x).scroll.size());
        cpu += thread_cpu() - t0;
    }
    state.counters["audio_min"] = minutes(x.size());
    state.counters["cpu_s_per_audio_min"] = cpu / double(state.iterations()) / minutes(x.size());
}
BENCHMARK(BM_Compute)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peak memory of compute in a child process: its peak resident size minus its size once the
// samples are in place, against the 4 bytes per sample of the input.
void BM_ComputePeakMemory(benchmark::State& state) {
    const auto x = audio(LENGTHS[state.range(0)]);
    double extra_mb = 0;
    for (auto _ : state) {
        int fd[2];
        if (pipe(fd) != 0) std::abort();
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<float> own(x);  // touched in the child: part of the baseline
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            benchmark::DoNotOptimize(waveform::compute_samples(own).scroll.size());
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const double mb = double(after.ru_maxrss - before.ru_maxrss) / 1024.0;
            (void)!write(fd[1], &mb, sizeof mb);
            _exit(0);
        }
        close(fd[1]);
        (void)!read(fd[0], &extra_mb, sizeof extra_mb);
        close(fd[0]);
        waitpid(pid, nullptr, 0);
    }
    state.counters["samples_mb"] = double(x.size()) * 4 / 1e6;
    state.counters["peak_extra_mb"] = extra_mb;
}
BENCHMARK(BM_ComputePeakMemory)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

// ffmpeg decoding a 32-bit float WAV of the track: wall time, and ffmpeg's own CPU.
void BM_Decode(benchmark::State& state) {
    const auto x = audio(LENGTHS[state.range(0)]);
    const fs::path wav =
        fs::temp_directory_path() / ("bench_waveform_" + std::to_string(getpid()) + ".wav");
    std::string h;
    const auto u32 = [&](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = std::uint32_t(x.size() * 4);
    h += "RIFF", u32(36 + bytes), h += "WAVEfmt ", u32(16), u16(3), u16(1), u32(44100),
        u32(44100 * 4), u16(4), u16(32), h += "data", u32(bytes);
    h.append(reinterpret_cast<const char*>(x.data()), bytes);
    djcore::write_file_atomic(wav, h);
    double child_cpu = 0;
    for (auto _ : state) {
        rusage r0{}, r1{};
        getrusage(RUSAGE_CHILDREN, &r0);
        benchmark::DoNotOptimize(waveform::decode(wav).size());
        getrusage(RUSAGE_CHILDREN, &r1);
        const auto sec = [](const timeval& t) {
            return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
        };
        child_cpu += sec(r1.ru_utime) + sec(r1.ru_stime) - sec(r0.ru_utime) - sec(r0.ru_stime);
    }
    fs::remove(wav);
    state.counters["ffmpeg_cpu_s"] = child_cpu / double(state.iterations());
}
BENCHMARK(BM_Decode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(2);

// Tracks per second of wall time with one and with two workers, each computing a 2.5-minute
// track from decoded samples.
void BM_Workers(benchmark::State& state) {
    static const auto x = audio(LENGTHS[1]);
    const int workers = int(state.range(0));
    const int per_worker = 2;
    for (auto _ : state) {
        std::vector<std::thread> ts;
        for (int w = 0; w < workers; ++w)
            ts.emplace_back([&] {
                for (int i = 0; i < per_worker; ++i)
                    benchmark::DoNotOptimize(waveform::compute_samples(x).scroll.size());
            });
        for (auto& t : ts) t.join();
    }
    state.counters["tracks_per_s"] = benchmark::Counter(
        double(workers * per_worker) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Workers)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
