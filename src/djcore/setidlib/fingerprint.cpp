/*
 * Turns audio into Chromaprint raw fingerprints. ffmpeg decodes the requested stretch to mono
 * 16-bit samples at FINGERPRINT_RATE on its standard output, and those samples are fed to a
 * Chromaprint context whose raw items, item spacing and delay fill a Fingerprint. fingerprint_file
 * runs the decode and then the fingerprinting. Decoding throws ToolFailed when ffmpeg exits
 * nonzero, and fingerprinting throws Failed when the library cannot start.
 */
#include "djcore/setidlib/fingerprint.hpp"

#include <chromaprint.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "djcore/common/error.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::setidlib {

namespace fs = std::filesystem;

Fingerprint fingerprint_samples(const std::vector<std::int16_t>& samples) {
    // The unique_ptr frees the context with chromaprint_free on every exit, including the throw
    // below.
    const std::unique_ptr<ChromaprintContext, decltype(&chromaprint_free)> ctx(
        chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT), &chromaprint_free);
    // Started with FINGERPRINT_RATE and one channel, the format decode_for_fingerprint produces.
    if (!ctx || !chromaprint_start(ctx.get(), FINGERPRINT_RATE, 1))
        throw Error(ErrorKind::Failed, "The fingerprint library could not start.");
    // Fed in slices: its size argument is an int.
    constexpr std::size_t slice = 1 << 20;
    for (std::size_t at = 0; at < samples.size(); at += slice) {
        // A slice holds at most 2^20 samples, so the cast to int cannot overflow; e.g. 2,500,000
        // samples go in as 1,048,576, then 1,048,576, then 402,848.
        const int n = static_cast<int>(std::min(slice, samples.size() - at));
        chromaprint_feed(ctx.get(), samples.data() + at, n);
    }
    // Finishing flushes the buffered audio, so the duration, delay and raw fingerprint are read
    // only after it.
    chromaprint_finish(ctx.get());
    Fingerprint fp;
    fp.item_seconds = chromaprint_get_item_duration_ms(ctx.get()) / 1000.0;
    fp.delay_seconds = chromaprint_get_delay_ms(ctx.get()) / 1000.0;
    std::uint32_t* raw = nullptr;
    int size = 0;
    // If no raw fingerprint comes back, items stay empty while the two timing fields are still
    // set; the library's buffer is released only after it has been copied.
    if (chromaprint_get_raw_fingerprint(ctx.get(), &raw, &size) && raw) {
        fp.items.assign(raw, raw + size);
        chromaprint_dealloc(raw);
    }
    return fp;
}

std::vector<std::int16_t> decode_for_fingerprint(const fs::path& audio, double start,
                                                 std::optional<double> seconds,
                                                 const std::string& filter,
                                                 const std::string& ffmpeg) {
    // An empty ffmpeg argument falls back to tools::FFMPEG().
    std::vector<std::string> argv = {ffmpeg.empty() ? tools::FFMPEG() : ffmpeg, "-v", "error",
                                     "-nostdin"};
    // Placed before -i, -ss seeks in the input; a start of 0 or less adds no seek.
    if (start > 0) argv.insert(argv.end(), {"-ss", fmt::format("{:.3f}", start)});
    if (seconds) argv.insert(argv.end(), {"-t", fmt::format("{:.3f}", *seconds)});
    argv.insert(argv.end(), {"-i", fs::absolute(audio).string(), "-vn"});
    if (!filter.empty()) argv.insert(argv.end(), {"-af", filter});
    // Raw signed 16-bit little-endian mono PCM goes to standard output ("-").
    argv.insert(argv.end(), {"-ac", "1", "-ar", std::to_string(FINGERPRINT_RATE), "-f", "s16le",
                             "-acodec", "pcm_s16le", "-"});
    const auto r = process::_run(argv, {.raw_stdout = true});
    if (r.returncode != 0)
        throw Error(ErrorKind::ToolFailed,
                    "Could not decode " + audio.filename().string() + ": " + last_line(r.err));
    // Two bytes per sample, so the integer division drops a trailing odd byte.
    std::vector<std::int16_t> samples(r.out.size() / 2);
    std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
    return samples;
}

Fingerprint fingerprint_file(const fs::path& audio, double start, std::optional<double> seconds,
                             const std::string& filter, const std::string& ffmpeg) {
    return fingerprint_samples(decode_for_fingerprint(audio, start, seconds, filter, ffmpeg));
}

}  // namespace djcore::setidlib
