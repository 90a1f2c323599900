#pragma once
// One audio stream of a file as interleaved stereo floats, decoded by ffmpeg: whole, or block
// by block so that long tracks never sit in memory at once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "djcore/process/active_procs.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/sampler/wav_writer.hpp"

namespace djcore::sampler {

// Fills the given interleaved stereo buffer (an even number of floats) from where the last call
// stopped and gives the number of floats written: fewer than asked only at the end, then 0.
using SampleSource = std::function<std::size_t(std::span<float>)>;

// A source over audio already in memory.
SampleSource span_source(std::span<const float> stereo);

// Stream `stream` of `file` (0 = the first audio stream of a plain file, the master of a stem
// file) resampled to `rate`, read from an ffmpeg child as it decodes. The child is in the Stop
// registry while it runs; one left unread is killed with the reader.
class StreamReader {
  public:
    StreamReader(const std::filesystem::path& file, int stream, const std::string& ffmpeg,
                 int rate = SR);
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // As a SampleSource. Throws djcore::Error "could not decode stream {stream} from {name}" when
    // the stream ends before its first frame.
    std::size_t read(std::span<float> stereo);
    SampleSource source() {
        return [this](std::span<float> b) { return read(b); };
    }

  private:
    void finish();

    std::string name_;
    int stream_;
    process::ChildProcess child_;
    // Ends before the child is reaped, so Stop never signals a reused pid.
    std::optional<process::ActiveProcess> registration_;
    std::size_t frames_ = 0;
};

// The whole stream at once; throws as StreamReader::read.
std::vector<float> decode_stream(const std::filesystem::path& file, int stream,
                                 const std::string& ffmpeg, int rate = SR);

// How many frames the stream decodes to, counted block by block.
std::size_t decoded_frames(const std::filesystem::path& file, int stream, const std::string& ffmpeg,
                           int rate = SR);

}  // namespace djcore::sampler
