#pragma once
// Samples that ffmpeg wrote as "f32le" on a pipe. Every target we build for is little-endian,
// so the bytes are the floats; a trailing partial sample (a run cut short) is dropped.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace djcore {

// ffmpeg's output options for raw float samples on a pipe (`target` "-" or "pipe:1"). The
// samples go out in full buffers: by default ffmpeg writes each decoded frame at once, some
// thousand small writes per track, each waking the reader.
inline void add_f32_pipe_output(std::vector<std::string>& argv, const std::string& target = "-") {
    argv.insert(argv.end(), {"-flush_packets", "0", "-f", "f32le", target});
}

inline std::vector<float> f32_samples(std::string_view bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace djcore
