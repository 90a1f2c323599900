#include "djcore/sampler/decode_stream.hpp"
#include "djcore/common/f32_samples.hpp"

#include <cstring>

#include "djcore/common/error.hpp"
#include "djcore/process/process.hpp"

namespace djcore::sampler {

std::vector<float> decode_stream(const std::filesystem::path& file, int stream,
                                 const std::string& ffmpeg, int rate) {
    std::vector<std::string> argv = {ffmpeg, "-nostdin",    "-v",   "quiet",
                                     "-i",   file.string(), "-map", "0:" + std::to_string(stream),
                                     "-ac",  "2",           "-ar",  std::to_string(rate)};
    add_f32_pipe_output(argv);
    const auto r = process::_run(argv, {.cancellable = true, .raw_stdout = true});
    std::vector<float> out(r.out.size() / sizeof(float) / 2 * 2);
    if (out.size() < 2) {
        throw Error(ErrorKind::Malformed, "could not decode stream " + std::to_string(stream) +
                                              " from " + file.filename().string());
    }
    std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
    return out;
}

}  // namespace djcore::sampler
