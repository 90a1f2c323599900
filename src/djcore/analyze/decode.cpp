#include "djcore/analyze/decode.hpp"

#include <cstring>
#include <string>

#include "djcore/process/active_procs.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::analyze {

std::vector<float> _decode(const std::filesystem::path& path, int seconds) {
    std::vector<float> samples;
    try {
        process::SpawnOptions opts;
        opts.err = process::Output::Discard;
        auto child = process::ChildProcess::spawn(
            {tools::FFMPEG(), "-v", "quiet", "-i", path.string(), "-t", std::to_string(seconds),
             "-ac", "1", "-ar", std::to_string(SR), "-f", "f32le", "-"},
            opts);
        // A whole-file decode takes a while; Stop must not wait for it.
        const process::ActiveProcess registration(child);
        const std::string bytes = process::read_stdout_to_end(child);
        // Killed by Stop: what arrived is a fragment, not the track.
        if (child.wait() < 0) return {};
        samples.resize(bytes.size() / 4);
        if (!samples.empty())
            std::memcpy(samples.data(), bytes.data(), samples.size() * 4);  // f32le on every target
    } catch (const std::exception&) {
        samples.clear();
    }
    return samples;
}

}  // namespace djcore::analyze
