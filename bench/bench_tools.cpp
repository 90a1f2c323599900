// Child output is split into lines as it arrives; a chatty child (ffmpeg progress, pip) must
// not be slowed down by the splitter.

#include <benchmark/benchmark.h>

#include <string>

#include "djcore/process/process.hpp"
#include "djcore/tools/files.hpp"

namespace {

std::string progress_text(std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) {
        out += "[download]  " + std::to_string(i % 100) + ".3% of 9.81MiB at 2.1MiB/s ETA 00:03";
        out += (i % 3 == 0) ? "\r" : (i % 3 == 1 ? "\n" : "\r\n");
    }
    return out;
}

void BM_LineSplitter(benchmark::State& state) {
    const std::string text = progress_text(10000);
    for (auto _ : state) {
        djcore::process::LineSplitter splitter;
        std::size_t n = 0;
        splitter.feed(text, [&](std::string&& line) { n += line.size(); });
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LineSplitter);

void BM_StreamChild(benchmark::State& state) {
    // A real child printing 20,000 lines: spawn, read, split and hand on.
    for (auto _ : state) {
        std::size_t n = 0;
        djcore::process::_stream({"seq", "1", "20000"}, [&](const std::string&) { ++n; });
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_StreamChild)->Unit(benchmark::kMillisecond);

}  // namespace
