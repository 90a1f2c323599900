/*
 * Finds the length and sample rate of an audio file and checks whether ffmpeg can decode it. Both
 * values come from TagLib first, and the rate falls back to an ffmpeg run. That run decodes to a
 * null output, and parse_probe_sr and parse_probe_duration read its stderr as plain text.
 * _audio_verdict decodes one second to raw samples and judges the file by how many bytes come
 * back.
 */
#include "djcore/tools/probes.hpp"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <cctype>
#include <string>

#include "djcore/common/numbers.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::tools {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

constexpr int PROBE_RATE = 8000;

std::optional<std::string> ffmpeg_info_stderr(const fs::path& path) {
    try {
        // Decoding to the null muxer makes ffmpeg print the input's stream lines on stderr; any
        // failure to run gives nothing.
        return process::_run(
                   {FFMPEG(), "-v", "info", "-nostdin", "-i", path.string(), "-f", "null", "-"})
            .err;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<double> _media_length(const fs::path& path) {
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Accurate);
    if (ref.isNull() || ref.audioProperties() == nullptr) return std::nullopt;
    const auto* props = ref.audioProperties();
    // TagLib accepts some junk as an MPEG file with empty properties: no stream seen.
    if (props->sampleRate() <= 0 && props->lengthInMilliseconds() <= 0) return std::nullopt;
    // Milliseconds become seconds, e.g. 245300 gives 245.3.
    return props->lengthInMilliseconds() / 1000.0;
}

std::optional<int> _native_rate(const fs::path& path) {
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Fast);
    if (!ref.isNull() && ref.audioProperties() != nullptr &&
        ref.audioProperties()->sampleRate() > 0)
        return ref.audioProperties()->sampleRate();
    // A file that TagLib cannot open, or one without a positive rate, falls back to ffmpeg.
    return _probe_sr(path);
}

std::optional<int> parse_probe_sr(std::string_view text) {
    // The first "Audio:" whose line goes on to a 4-6 digit number followed by " Hz".
    std::size_t from = 0;
    while ((from = text.find("Audio:", from)) != std::string_view::npos) {
        const std::size_t eol = std::min(text.find('\n', from), text.size());
        // The line starts at "Audio:", so digits earlier on it, such as the stream index, are not
        // seen. For example, "Audio: mp3, 44100 Hz, stereo" skips the one-digit run "3" and
        // returns 44100.
        const std::string_view line = text.substr(from, eol - from);
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (!is_digit(line[i])) continue;
            std::size_t j = i;
            while (j < line.size() && is_digit(line[j])) ++j;
            const std::size_t n = j - i;
            // A longer run may end with a valid 4-6 digit tail, as a regex would find it.
            if (n >= 4 && line.substr(j, 3) == " Hz") {
                const std::size_t take = std::min<std::size_t>(n, 6);
                // A run of more than six digits keeps only its last six, e.g. "1234567 Hz" gives
                // 234567.
                return std::stoi(std::string(line.substr(j - take, take)));
            }
            i = j;
        }
        // With no rate on this line, the search goes on from its end to the next "Audio:".
        from = eol;
    }
    return std::nullopt;
}

double parse_probe_duration(std::string_view text) {
    std::size_t from = 0;
    while ((from = text.find("Duration:", from)) != std::string_view::npos) {
        // Nine is the length of "Duration:".
        std::size_t i = from + 9;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        auto digits = [&](std::size_t& k, std::size_t min, std::size_t max) -> std::optional<int> {
            const std::size_t start = k;
            while (k < text.size() && is_digit(text[k]) && k - start < max) ++k;
            if (k - start < min) return std::nullopt;
            return std::stoi(std::string(text.substr(start, k - start)));
        };
        std::size_t k = i;
        auto h = digits(k, 1, 9);
        if (h && k < text.size() && text[k] == ':') {
            ++k;
            auto m = digits(k, 2, 2);
            if (m && k < text.size() && text[k] == ':') {
                ++k;
                const std::size_t sec_start = k;
                auto s = digits(k, 2, 2);
                if (s) {
                    // A fraction is taken only when a digit follows the dot.
                    if (k + 1 < text.size() && text[k] == '.' && is_digit(text[k + 1])) {
                        ++k;
                        while (k < text.size() && is_digit(text[k])) ++k;
                    }
                    const double secs =
                        parse_double(text.substr(sec_start, k - sec_start)).value_or(0.0);
                    // Example: "Duration: 00:04:05.32" gives 0*3600 + 4*60 + 5.32 = 245.32.
                    return *h * 3600.0 + *m * 60.0 + secs;
                }
            }
        }
        // A match that does not parse, such as "Duration: N/A", moves the search on; when no match
        // parses, the result is 0.0.
        from += 9;
    }
    return 0.0;
}

std::optional<int> _probe_sr(const fs::path& path) {
    // Each probe starts its own ffmpeg run; nothing is kept between calls.
    const auto err = ffmpeg_info_stderr(path);
    return err ? parse_probe_sr(*err) : std::nullopt;
}

double _probe_duration(const fs::path& path) {
    const auto err = ffmpeg_info_stderr(path);
    return err ? parse_probe_duration(*err) : 0.0;
}

AudioVerdict _audio_verdict(const fs::path& path) {
    try {
        // 8 kHz mono 16-bit: the least work that still proves the codec understood the data.
        const auto r = process::_run(
            {FFMPEG(), "-v", "error", "-nostdin", "-i", path.string(), "-t", "1", "-vn", "-ac", "1",
             "-ar", std::to_string(PROBE_RATE), "-f", "s16le", "-"},
            {.cancellable = true});
        if (r.returncode < 0) return AudioVerdict::Unknown;  // killed by Stop
        // 8000 / 2 * 2 = 8000 bytes, which at 16-bit mono is 4000 samples, or half a second at 8
        // kHz; less output than that is judged NotAudio.
        return r.out.size() >= PROBE_RATE / 2 * 2 ? AudioVerdict::Audio : AudioVerdict::NotAudio;
    } catch (const std::exception&) {
        // A thrown error counts as NotAudio, whereas a kill by Stop gives Unknown.
        return AudioVerdict::NotAudio;
    }
}

}  // namespace djcore::tools
