/*
 * Decodes one audio stream of a file into interleaved stereo floats by running ffmpeg as a child
 * process and reading its piped stdout. StreamReader owns the child and its registration, and read
 * fills caller buffers until the pipe ends. At that point finish closes the pipe, waits for the
 * child, drops the registration and reaps the child, in that order. decode_stream and
 * decoded_frames both drive a reader in blocks of BLOCK_FLOATS and stop at the first short block.
 * span_source gives the same read contract over audio already in memory.
 */
#include "djcore/sampler/decode_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "djcore/common/error.hpp"
#include "djcore/common/f32_samples.hpp"

namespace djcore::sampler {

namespace {

// Block size in floats is 65536 stereo frames, which is 512 KiB of float data per block.
constexpr std::size_t BLOCK_FLOATS = 2 * 65536;

process::ChildProcess spawn_decoder(const std::filesystem::path& file, int stream,
                                    const std::string& ffmpeg, int rate) {
    // Only stream number `stream` of input 0 is mapped, set to two channels and resampled to
    // `rate`. The output arguments come from add_f32_pipe_output, and stderr is discarded, so a
    // failed decode shows only as stdout ending early.
    std::vector<std::string> argv = {ffmpeg, "-nostdin",    "-v",   "quiet",
                                     "-i",   file.string(), "-map", "0:" + std::to_string(stream),
                                     "-ac",  "2",           "-ar",  std::to_string(rate)};
    add_f32_pipe_output(argv);
    return process::ChildProcess::spawn(
        argv, {.out = process::Output::Pipe, .err = process::Output::Discard});
}

}  // namespace

SampleSource span_source(std::span<const float> stereo) {
    // `at` is the lambda's own read position, so each copy of the source keeps its own progress.
    // Each call copies min(asked, left) floats: with 10 left and 8 asked, calls return 8, then 2,
    // then 0.
    return [stereo, at = std::size_t(0)](std::span<float> out) mutable {
        const std::size_t n = std::min(out.size(), stereo.size() - at);
        std::copy_n(stereo.begin() + std::ptrdiff_t(at), n, out.begin());
        at += n;
        return n;
    };
}

StreamReader::StreamReader(const std::filesystem::path& file, int stream, const std::string& ffmpeg,
                           int rate)
    : name_(file.filename().string()),
      stream_(stream),
      child_(spawn_decoder(file, stream, ffmpeg, rate)),
      registration_(std::in_place, child_) {}

// Closing stdout first means a child still writing gets a broken pipe rather than blocking on a
// full pipe, so the waits that follow can return.
void StreamReader::finish() {
    child_.close_stdout();
    child_.wait_exited();
    registration_.reset();
    child_.wait();
}

// Loops until the buffer is full or the pipe is finished. End of file, or any read error other
// than EINTR, calls finish, and the loop relies on finish leaving stdout_fd negative.
std::size_t StreamReader::read(std::span<float> stereo) {
    auto* bytes = reinterpret_cast<char*>(stereo.data());
    const std::size_t want = stereo.size_bytes();
    std::size_t have = 0;
    // Asking for no more than is missing means a frame is only ever cut at the end.
    while (have < want && child_.stdout_fd() >= 0) {
        const ssize_t n = ::read(child_.stdout_fd(), bytes + have, want - have);
        if (n > 0) {
            have += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            finish();
        }
    }
    // Only whole frames count: 20 bytes read gives 20 / 8 * 2 = 4 floats (two frames), and the
    // leftover partial frame is dropped.
    const std::size_t floats = have / (2 * sizeof(float)) * 2;
    frames_ += floats / 2;
    // frames_ accumulates across calls, so this fires only when the pipe ended before any whole
    // frame arrived, not on the final empty read of a normal stream.
    if (frames_ == 0 && child_.stdout_fd() < 0) {
        throw Error(ErrorKind::Malformed,
                    "could not decode stream " + std::to_string(stream_) + " from " + name_);
    }
    return floats;
}

std::vector<float> decode_stream(const std::filesystem::path& file, int stream,
                                 const std::string& ffmpeg, int rate) {
    StreamReader reader(file, stream, ffmpeg, rate);
    std::vector<float> out;
    // Capacity beyond the samples is never written, so it costs address space, not memory.
    for (;;) {
        const std::size_t at = out.size();
        // Reads straight into the grown tail, then trims the vector back to what actually arrived.
        out.resize(at + BLOCK_FLOATS);
        const std::size_t got = reader.read(std::span(out).subspan(at));
        out.resize(at + got);
        // A short block comes only once the pipe is finished. A stream whose length is an exact
        // multiple of the block therefore ends with one extra read returning 0.
        if (got < BLOCK_FLOATS) return out;
    }
}

std::size_t decoded_frames(const std::filesystem::path& file, int stream, const std::string& ffmpeg,
                           int rate) {
    StreamReader reader(file, stream, ffmpeg, rate);
    // One reused block keeps memory at a single block however long the track is; only the count is
    // kept.
    std::vector<float> block(BLOCK_FLOATS);
    std::size_t frames = 0;
    for (;;) {
        const std::size_t got = reader.read(block);
        frames += got / 2;
        if (got < block.size()) return frames;
    }
}

}  // namespace djcore::sampler
