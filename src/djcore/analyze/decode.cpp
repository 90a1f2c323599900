#include "djcore/analyze/decode.hpp"

#include <atomic>
#include <string>

#include "djcore/common/f32_samples.hpp"
#include "djcore/process/active_procs.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::analyze {

namespace {
std::atomic<std::size_t> g_decodes{0};

// ffmpeg's output limit for an excerpt; none for the whole track.
std::vector<std::string> duration_args(int seconds) {
    if (seconds == WHOLE_TRACK) return {};
    return {"-t", std::to_string(seconds)};
}

}  // namespace

std::size_t analysis_decodes() {
    return g_decodes.load();
}

std::vector<float> _decode(const std::filesystem::path& path, int seconds) {
    std::vector<float> samples;
    ++g_decodes;
    try {
        process::SpawnOptions opts;
        opts.err = process::Output::Discard;
        std::vector<std::string> argv = {tools::FFMPEG(), "-v", "quiet", "-i", path.string()};
        for (auto& arg : duration_args(seconds)) argv.push_back(std::move(arg));
        argv.insert(argv.end(), {"-ac", "1", "-ar", std::to_string(SR)});
        add_f32_pipe_output(argv);
        auto child = process::ChildProcess::spawn(argv, opts);
        // A whole-file decode takes a while; Stop must not wait for it.
        const process::ActiveProcess registration(child);
        samples = process::read_f32_to_end(child);
        // Killed by Stop: what arrived is a fragment, not the track.
        if (child.wait() < 0) return {};
    } catch (const std::exception&) {
        samples.clear();
    }
    return samples;
}

MeasuredExcerpt _decode_measuring(const std::filesystem::path& path, int seconds, bool true_peak) {
    MeasuredExcerpt result;
    ++g_decodes;
    try {
        // Two outputs of one decode: the mono excerpt on standard output, the whole stereo
        // stream through the loudness filter (its summary goes to standard error).
        std::vector<std::string> argv = {tools::FFMPEG(), "-nostdin", "-v",   "info", "-i",
                                         path.string(),   "-map",     "0:a:0"};
        for (auto& arg : duration_args(seconds)) argv.push_back(std::move(arg));
        argv.insert(argv.end(), {"-ac", "1", "-ar", std::to_string(SR)});
        add_f32_pipe_output(argv, "pipe:1");
        argv.insert(argv.end(),
                    {"-map", "0:a:0", "-af", ebur128_filter_arg(true_peak), "-f", "null", "-"});
        F32Collector collector;
        const auto r = process::_run(
            argv,
            {.cancellable = true, .on_stdout = [&](std::string_view b) { collector.add(b); }});
        // Killed by Stop or failed: a fragment is not the track, and no summary is trusted.
        if (r.returncode != 0) return {};
        result.samples = collector.take();
        result.loudness = parse_loudness_summary(r.err);
    } catch (const std::exception&) {
        return {};
    }
    return result;
}

}  // namespace djcore::analyze
