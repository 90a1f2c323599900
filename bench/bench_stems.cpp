// Stems on a generated 6-minute track: the decode, the built-in DSP separation (one core), the
// mux of the five streams, and the sampler's analysis of decoded stems apart from decoding.
// Targets: separation under 3 s per minute of audio, under 500 MB peak for a 10-minute track
// (run with --benchmark_filter=Separate10 and read the reported peak), sampler analysis under
// 1 s. The peak is the process's high-water mark, so each peak figure needs a run of its own:
// --benchmark_filter=SplitOneDsp10 (decode, split and mux of the whole built-in path) and
// --benchmark_filter=ClubEdit10 (the club edit of a 10-minute stem file; its stem file is made
// first by a child process so that the edit's peak is its own). child_peak_MB is the largest
// child: an ffmpeg, or for ClubEdit10 possibly that first child (source_child_MB).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "djcore/process/process.hpp"
#include "djcore/sampler/sampler.hpp"
#include "djcore/stems/club.hpp"
#include "djcore/stems/dsp_splitter.hpp"
#include "djcore/stems/separate.hpp"
#include "djcore/stems/stem_container.hpp"

namespace fs = std::filesystem;

namespace {

fs::path scratch(const std::string& name) {
    return fs::temp_directory_path() / ("korvel-bench-stems-" + std::to_string(::getpid()) + name);
}

// A 124 BPM kick, a bass line, a centred lead and a chord on the left, `seconds` long.
fs::path track(int seconds) {
    const fs::path p = scratch("-" + std::to_string(seconds) + ".flac");
    if (fs::exists(p)) return p;
    const std::string beat = "mod(t,60/124)";
    const std::string both = "0.5*sin(2*PI*50*t)*exp(-" + beat + "*40)+0.2*sin(2*PI*55*t)+" +
                             "0.15*sin(2*PI*440*t+2*sin(2*PI*5*t))";
    const std::string left = both + "+0.05*(sin(2*PI*659.3*t)+sin(2*PI*830.6*t))";
    const auto r = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
         "aevalsrc='" + left + "|" + both + "':s=44100:d=" + std::to_string(seconds), p.string()});
    if (r.returncode != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    return p;
}

long peak_rss_mb(int who = RUSAGE_SELF) {
    rusage u{};
    ::getrusage(who, &u);
    return u.ru_maxrss / 1024;
}

void peaks(benchmark::State& state) {
    state.counters["peak_MB"] = double(peak_rss_mb());
    state.counters["child_peak_MB"] = double(peak_rss_mb(RUSAGE_CHILDREN));
}

void separate(benchmark::State& state, int seconds) {
    const auto mix = djcore::sampler::decode_stream(track(seconds), 0, "ffmpeg");
    for (auto _ : state) {
        double sink = 0;
        djcore::stems::split_dsp(mix, 44100, [&](const std::array<std::span<const float>, 4>& p) {
            sink += p[0].empty() ? 0 : p[0][0];
        });
        benchmark::DoNotOptimize(sink);
    }
    state.counters["s_per_min"] =
        benchmark::Counter(double(state.iterations()) * (seconds / 60.0),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MB"] = double(peak_rss_mb());
}

void BM_Decode6(benchmark::State& state) {
    const fs::path t = track(360);
    for (auto _ : state) benchmark::DoNotOptimize(djcore::sampler::decode_stream(t, 0, "ffmpeg"));
}

void BM_Separate6(benchmark::State& state) {
    separate(state, 360);
}
void BM_Separate10(benchmark::State& state) {
    separate(state, 600);
}

void BM_Mux6(benchmark::State& state) {
    const fs::path t = track(360);
    djcore::stems::StemSources src{t, {t, t, t, t}};
    const fs::path out = scratch("-mux.stem.mp4");
    for (auto _ : state) djcore::stems::mux_stem_file(src, out, "bench", "ffmpeg");
    fs::remove(out);
}

void BM_SplitOneDsp10(benchmark::State& state) {
    const fs::path t = track(600);
    const fs::path out = scratch("-split.stem.mp4");
    const auto quiet = [](const std::string&) {};
    for (auto _ : state) {
        if (!djcore::stems::split_one_dsp(t, out, quiet)) state.SkipWithError("split failed");
    }
    peaks(state);
    fs::remove(out);
}

void BM_ClubEdit10(benchmark::State& state) {
    const fs::path stem = scratch("-club-source.stem.mp4");
    const fs::path out = scratch("-club.stem.mp4");
    // The source stem file comes from `korvel stems`-like work in a child, off this peak.
    if (!fs::exists(stem)) {
        const auto r = djcore::process::_run(
            {"/proc/self/exe", "--make-stem", track(600).string(), stem.string()});
        if (r.returncode != 0) {
            state.SkipWithError(("making the stem file failed: " + r.err).c_str());
            return;
        }
    }
    // The child that made the source counts in child_peak_MB too; its own peak, apart, shows
    // whether the edit's ffmpeg children went higher.
    const long source_child = peak_rss_mb(RUSAGE_CHILDREN);
    for (auto _ : state) djcore::stems::groove_edit(stem, out, "ffmpeg");
    peaks(state);
    state.counters["source_child_MB"] = double(source_child);
    fs::remove(out);
    fs::remove(stem);
}

void BM_SamplerAnalysis6(benchmark::State& state) {
    const auto stereo = djcore::sampler::decode_stream(track(360), 0, "ffmpeg");
    const auto mono = djcore::sampler::mono_of(stereo);
    for (auto _ : state) {
        const int bpm = djcore::sampler::estimate_bpm(mono);
        const auto phase = djcore::sampler::_beat_phase_samples(mono, bpm);
        benchmark::DoNotOptimize(djcore::sampler::extract_riffs(stereo, bpm, phase, 2));
        benchmark::DoNotOptimize(djcore::sampler::extract_vocals(stereo, 3, 3));
    }
}

}  // namespace

BENCHMARK(BM_Decode6)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Separate6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Separate10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Mux6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SamplerAnalysis6)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SplitOneDsp10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ClubEdit10)->Unit(benchmark::kMillisecond)->Iterations(1);

// `--make-stem AUDIO OUT` makes a stem file with the built-in splitter and exits (the club edit
// benchmark's source, made in a process of its own).
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--make-stem") {
        return djcore::stems::split_one_dsp(argv[2], argv[3], [](const std::string&) {}) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
