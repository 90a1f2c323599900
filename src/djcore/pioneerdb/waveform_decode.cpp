// Decoding for the waveforms: ffmpeg's float output gathered as it arrives.

#include "djcore/common/f32_samples.hpp"
#include "djcore/pioneerdb/waveform.hpp"
#include "djcore/process/process.hpp"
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

}  // namespace

std::vector<float> decode(const std::filesystem::path& path, const std::string& ffmpeg) {
    const std::string program = ffmpeg.empty() ? tools::FFMPEG() : ffmpeg;
    std::vector<std::string> argv = {program,       "-v",  "error", "-nostdin", "-i",
                                     path.string(), "-ac", "1",     "-ar",      std::to_string(SR)};
    add_f32_pipe_output(argv);
    // Samples are gathered as they arrive; standard error (its tail names the fault) is read
    // alongside, so a chatty ffmpeg never blocks on it.
    F32Collector collector;
    const auto r = process::_run(
        argv, {.cancellable = true, .on_stdout = [&](std::string_view b) { collector.add(b); }});
    if (r.returncode != 0)
        throw DecodeError("ffmpeg could not decode " + path.string() + ": " +
                          last_chars(r.err, ERROR_CHARS));
    return collector.take();
}

}  // namespace djcore::pioneerdb::waveform
