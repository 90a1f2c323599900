#include "djcore/analyze/decode.hpp"

#include <unistd.h>

#include <cerrno>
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
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(seconds) * SR * 4);
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
            if (n > 0) {
                bytes.append(buf, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        child.close_stdout();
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
