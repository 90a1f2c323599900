#pragma once
// Samples that ffmpeg wrote as "f32le" on a pipe. Every target we build for is little-endian,
// so the bytes are the floats; a trailing partial sample (a run cut short) is dropped.

#include <cstring>
#include <string_view>
#include <vector>

namespace djcore {

inline std::vector<float> f32_samples(std::string_view bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace djcore
