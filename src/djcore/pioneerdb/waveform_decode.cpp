// Decoding for the waveforms: ffmpeg's float output read straight into the sample buffer.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "djcore/common/f32_samples.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/pioneerdb/waveform.hpp"
#include "djcore/process/active_procs.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::pioneerdb::waveform {

namespace {

constexpr std::size_t ERROR_CHARS = 300;

// The last `chars` code points of valid UTF-8.
std::string last_chars(const std::string& utf8, std::size_t chars) {
    std::size_t count = 0, i = utf8.size();
    while (i > 0 && count < chars) {
        --i;
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++count;
    }
    return utf8.substr(i);
}

// Reads what is there; false at end of stream.
bool read_some(int fd, char* dst, std::size_t cap, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::read(fd, dst, cap);
        if (n < 0 && errno == EINTR) continue;
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n > 0;
    }
}

}  // namespace

std::vector<float> decode(const std::filesystem::path& path, const std::string& ffmpeg) {
    const std::string program = ffmpeg.empty() ? tools::FFMPEG() : ffmpeg;
    std::vector<std::string> argv = {program,       "-v",  "error", "-nostdin", "-i",
                                     path.string(), "-ac", "1",     "-ar",      std::to_string(SR)};
    add_f32_pipe_output(argv);
    auto child = process::ChildProcess::spawn(argv, {});
    const process::ActiveProcess registration(child);

    // Samples land in the float buffer as they arrive; a sample split across reads waits in
    // `partial`. Standard error is drained alongside so a chatty ffmpeg never blocks on it.
    std::vector<float> samples;
    char partial[4];
    std::size_t partial_len = 0;
    std::string err;
    std::vector<char> buf(1 << 16);
    pollfd fds[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::size_t got = 0;
            if (!read_some(fds[k].fd, buf.data(), buf.size(), got)) {
                fds[k].fd = -1;
                --open_streams;
                continue;
            }
            if (k == 1) {
                err.append(buf.data(), got);
                // Only the tail is ever reported.
                if (err.size() > 16 * ERROR_CHARS) err.erase(0, err.size() - 8 * ERROR_CHARS);
                continue;
            }
            std::size_t pos = 0;
            while (partial_len > 0 && partial_len < 4 && pos < got)
                partial[partial_len++] = buf[pos++];
            if (partial_len == 4) {
                float v;
                std::memcpy(&v, partial, 4);
                samples.push_back(v);
                partial_len = 0;
            }
            const std::size_t whole = (got - pos) / 4;
            const std::size_t at = samples.size();
            samples.resize(at + whole);
            std::memcpy(samples.data() + at, buf.data() + pos, whole * 4);  // f32le on every target
            pos += whole * 4;
            while (pos < got) partial[partial_len++] = buf[pos++];
        }
    }
    child.close_stdout();
    child.close_stderr();
    const int rc = child.wait();
    if (rc != 0)
        throw DecodeError("ffmpeg could not decode " + path.string() + ": " +
                          last_chars(to_valid_utf8(err), ERROR_CHARS));
    return samples;
}

}  // namespace djcore::pioneerdb::waveform
