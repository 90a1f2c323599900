// Per-track cost of tempo and key analysis: the ffmpeg decode of the excerpt versus the signal
// processing on it. The analysis must stay a small fraction of the decode.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "djcore/analyze/decode.hpp"
#include "djcore/analyze/key_detect.hpp"
#include "djcore/analyze/tempo.hpp"
#include "djcore/process/process.hpp"

namespace fs = std::filesystem;
using namespace djcore::analyze;

namespace {

// A four-minute 128 BPM drum pattern over an A minor chord, as a 320 kbps MP3.
const fs::path& track() {
    static const fs::path path = [] {
        const fs::path p =
            fs::temp_directory_path() / ("korvel-bench-" + std::to_string(::getpid()) + ".mp3");
        const std::string period = std::to_string(60.0 / 128.0);
        const std::string expr =
            "0.6*sin(2*PI*55*mod(t," + period + "))*exp(-mod(t," + period +
            ")*18)+0.1*sin(2*PI*220*t)+0.08*sin(2*PI*261.63*t)+0.08*sin(2*PI*329.63*t)";
        const auto r = djcore::process::_run(
            {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
             "aevalsrc='" + expr + "':s=44100:d=240", "-ac", "2", "-b:a", "320k", p.string()});
        if (r.returncode != 0) throw std::runtime_error(r.err);
        return p;
    }();
    return path;
}

void BM_DecodeExcerpt(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(_decode(track(), 150));
}
BENCHMARK(BM_DecodeExcerpt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnalyseTempoAndKey(benchmark::State& state) {
    const auto samples = _decode(track(), 150);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bpm_from_samples(samples));
        benchmark::DoNotOptimize(key_from_samples(samples));
    }
}
BENCHMARK(BM_AnalyseTempoAndKey)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
