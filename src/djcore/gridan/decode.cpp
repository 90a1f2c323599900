/*
 * Decodes one audio stream of a file to mono float samples at ANALYSIS_RATE by running ffmpeg as a
 * child process and reading its output to the end.
 */
#include "djcore/gridan/decode.hpp"

#include <string>

#include "djcore/common/f32_samples.hpp"
#include "djcore/gridan/grid.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::gridan {

std::optional<std::vector<float>> decode_track(const std::filesystem::path& path, int stream) {
    process::SpawnOptions opts;
    // Stderr is discarded and -v quiet silences ffmpeg, so a failure shows only in the exit
    // status.
    opts.err = process::Output::Discard;
    std::vector<std::string> argv = {tools::FFMPEG(),
                                     "-nostdin",
                                     "-v",
                                     "quiet",
                                     "-i",
                                     path.string(),
                                     "-map",
                                     "0:a:" + std::to_string(stream),
                                     "-ac",
                                     "1",
                                     "-ar",
                                     std::to_string(ANALYSIS_RATE)};
    add_f32_pipe_output(argv);
    auto child = process::ChildProcess::spawn(argv, opts);
    std::vector<float> samples = process::read_f32_to_end(child);
    // The exit status is checked only after all output has been read; any samples from a failed
    // decode are dropped.
    if (child.wait() != 0) return std::nullopt;
    return samples;
}

}  // namespace djcore::gridan
