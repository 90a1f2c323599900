#pragma once
// Samples that ffmpeg wrote as "f32le" on a pipe. Every target we build for is little-endian,
// so the bytes are the floats.

#include <algorithm>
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

// Gathers the samples as the bytes arrive, so a whole track is never held twice (once as bytes,
// once as floats). A sample split between two chunks is joined.
class F32Collector {
  public:
    void add(std::string_view bytes) {
        if (!partial_.empty()) {
            const std::size_t need = sizeof(float) - partial_.size();
            partial_.append(bytes.substr(0, need));
            bytes.remove_prefix(std::min(need, bytes.size()));
            if (partial_.size() < sizeof(float)) return;
            append(partial_.data(), 1);
            partial_.clear();
        }
        const std::size_t whole = bytes.size() / sizeof(float);
        append(bytes.data(), whole);
        partial_.assign(bytes.substr(whole * sizeof(float)));
    }
    // The samples so far; a trailing partial sample (a run cut short) is dropped.
    std::vector<float> take() { return std::move(samples_); }

  private:
    void append(const char* data, std::size_t count) {
        if (count == 0) return;
        const std::size_t at = samples_.size();
        if (samples_.capacity() < at + count)
            samples_.reserve(std::max(at + count, 2 * samples_.capacity()));
        samples_.resize(at + count);
        std::memcpy(samples_.data() + at, data, count * sizeof(float));
    }
    std::vector<float> samples_;
    std::string partial_;
};

}  // namespace djcore
