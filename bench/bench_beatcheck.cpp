// Cost of one beat-check click preview on a 6-minute track: the whole render, and apart from it
// the ffmpeg decode of the twelve seconds and the mixing and writing of the clicks. A render
// should stay under 300 ms; mixing and writing under a tenth of that.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "djcore/beatcheck/click_preview.hpp"
#include "djcore/process/process.hpp"
#include "djcore/sampler/wav_writer.hpp"

namespace fs = std::filesystem;
using namespace djcore::beatcheck;

namespace {

constexpr double DURATION = 360.0;

fs::path scratch(const std::string& name) {
    return fs::temp_directory_path() / ("korvel-bench-bc-" + std::to_string(::getpid()) + name);
}

// Six minutes of a 124 bpm pattern over a chord, made once per format.
fs::path track(const std::string& ext, const std::vector<std::string>& codec) {
    const fs::path p = scratch("." + ext);
    if (fs::exists(p)) return p;
    const std::string period = std::to_string(60.0 / 124.0);
    const std::string expr = "0.6*sin(2*PI*55*mod(t," + period + "))*exp(-mod(t," + period +
                             ")*18)+0.1*sin(2*PI*220*t)+0.08*sin(2*PI*329.63*t)";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y",
                                     "-v",     "error",    "-f",
                                     "lavfi",  "-i",       "aevalsrc='" + expr + "':s=44100:d=360",
                                     "-ac",    "2"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(p.string());
    const auto r = djcore::process::_run(argv);
    if (r.returncode != 0) throw std::runtime_error(r.err);
    return p;
}

const fs::path& mp3() {
    static const fs::path p = track("mp3", {"-b:a", "320k"});
    return p;
}

const fs::path& flac() {
    static const fs::path p = track("flac", {});
    return p;
}

void render(benchmark::State& state, const fs::path& file) {
    const int section = static_cast<int>(state.range(0));
    const fs::path out = scratch("-out.wav");
    for (auto _ : state)
        benchmark::DoNotOptimize(
            render_click_preview(file, 124, 0.3, out, DURATION, 4, 0, section));
    fs::remove(out);
}

void BM_RenderMp3(benchmark::State& state) {
    render(state, mp3());
}
BENCHMARK(BM_RenderMp3)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderFlac(benchmark::State& state) {
    render(state, flac());
}
BENCHMARK(BM_RenderFlac)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeWindowMp3(benchmark::State& state) {
    const auto window = _beatcheck_window(DURATION, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(decode_window(mp3(), window));
}
BENCHMARK(BM_DecodeWindowMp3)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MixAndWrite(benchmark::State& state) {
    const auto window = _beatcheck_window(DURATION, 0);
    const auto decoded = decode_window(mp3(), window);
    const fs::path out = scratch("-mix.wav");
    for (auto _ : state) {
        auto audio = decoded;
        for (float& v : audio) v *= 0.6f;
        mix_clicks(audio, window.start, 124, 0.3);
        djcore::sampler::write_wav(out, audio);
    }
    fs::remove(out);
}
BENCHMARK(BM_MixAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
