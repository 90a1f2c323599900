/*
 * Renders a click preview. It picks a twelve-second window, and ffmpeg decodes that window through
 * a pipe to interleaved stereo floats at 44.1 kHz. The music is then scaled by 0.6, a decaying
 * sine click is added at each grid beat inside the window, and the result is written as a WAV. The
 * two click shapes are built once on first use and shared by every call. render_click_preview runs
 * these steps in order, and each step can also be called on its own.
 */
#include "djcore/beatcheck/click_preview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "djcore/common/error.hpp"
#include "djcore/common/f32_samples.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/sampler/wav_writer.hpp"
#include "djcore/tools/probes.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::beatcheck {

namespace fs = std::filesystem;

namespace {

// Used as the length when the duration is 0 or less, so the short-track branch is skipped and the
// end clamp never moves the start.
constexpr double UNKNOWN_DURATION = 1e9;
// Fractions of the duration at which sections 1 to 5 start; section 6 wraps back to the first.
constexpr std::array<double, 5> SECTION_AT = {0.15, 0.35, 0.55, 0.75, 0.9};
constexpr std::size_t CLICK_SAMPLES = 1984;  // 0.045 s, cut to whole samples

using Click = std::array<float, CLICK_SAMPLES>;

// A sine at freq scaled by gain, with an exp(-38 t) envelope. At the last sample (t ≈ 0.045 s) the
// envelope is about e^-1.71 ≈ 0.18.
Click make_click(double freq, double gain) {
    Click c{};
    for (std::size_t n = 0; n < CLICK_SAMPLES; ++n) {
        const double t = static_cast<double>(n) / PREVIEW_RATE;
        c[n] = static_cast<float>(gain * std::sin(2 * std::numbers::pi * freq * t) *
                                  std::exp(-38.0 * t));
    }
    return c;
}

// The louder, higher click marks downbeats and the quieter low_click marks the other beats. Each
// static is computed once, on first use.
const Click& high_click() {
    static const Click c = make_click(1600.0, 0.95);
    return c;
}

const Click& low_click() {
    static const Click c = make_click(820.0, 0.5);
    return c;
}

}  // namespace

// Known tracks up to 14 s play from 0 to their end, at most 12 s. Otherwise section 0 and negative
// sections start at 16 s, and section s > 0 starts at SECTION_AT[(s−1) mod 5] of the duration, or
// at 16 + 30·turn s when the duration is unknown. Example: for 200 s and section 5, the start is
// 0.9·200 = 180; 180 + 12 > 200, so it moves back to 188 and the window is 188–200.
PreviewWindow _beatcheck_window(double duration, int section) {
    const double d = duration > 0 ? duration : UNKNOWN_DURATION;
    if (d <= 14.0) return {0.0, std::min(d, PREVIEW_SECONDS)};
    double start = 16.0;
    if (section > 0) {
        const int turn = (section - 1) % 5;
        start = duration > 0 ? d * SECTION_AT[turn] : 16.0 + turn * 30.0;
    }
    if (start + PREVIEW_SECONDS > d) start = std::max(0.0, d - PREVIEW_SECONDS);
    return {start, std::min(d, start + PREVIEW_SECONDS)};
}

// -ss placed before -i seeks in the input. -map 0:0 takes the first stream, and -ac and -ar force
// stereo at PREVIEW_RATE. A nonzero exit gives an empty vector, whatever was read.
std::vector<float> decode_window(const fs::path& path, const PreviewWindow& window) {
    process::SpawnOptions opts;
    opts.err = process::Output::Discard;
    std::vector<std::string> argv = {tools::FFMPEG(),
                                     "-v",
                                     "quiet",
                                     "-ss",
                                     fmt::format("{:.3f}", window.start),
                                     "-t",
                                     fmt::format("{:.3f}", window.end - window.start),
                                     "-i",
                                     path.string(),
                                     "-map",
                                     "0:0",
                                     "-ac",
                                     "2",
                                     "-ar",
                                     std::to_string(PREVIEW_RATE)};
    add_f32_pipe_output(argv);
    auto child = process::ChildProcess::spawn(argv, opts);
    // Not in the Stop registry: a preview belongs to the beat check, not to a job, and a stopped
    // job must not take the next previews down with it.
    std::vector<float> samples = process::read_f32_to_end(child);
    if (child.wait() != 0) return {};
    samples.resize(samples.size() / 2 * 2);  // whole stereo frames only
    return samples;
}

// k starts at the first beat index at or after window_start. It is negative when the window lies
// before first_beat_sec, because the grid also extends backwards from the first beat.
void mix_clicks(std::vector<float>& stereo, double window_start, double bpm, double first_beat_sec,
                int beats_per_bar, int downbeat_offset) {
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    const double window_end = window_start + static_cast<double>(frames) / PREVIEW_RATE;
    const double period = 60.0 / bpm;
    // A bpm of 0 gives an infinite period and a negative bpm a negative one. Either of these, a
    // NaN, or a bar of fewer than one beat adds no clicks.
    if (!(period > 0) || !std::isfinite(period) || beats_per_bar < 1) return;
    auto k = static_cast<std::int64_t>(std::ceil((window_start - first_beat_sec) / period));
    for (;; ++k) {
        const double beat = first_beat_sec + static_cast<double>(k) * period;
        if (beat >= window_end) break;
        const auto at = static_cast<std::int64_t>((beat - window_start) * PREVIEW_RATE);
        // % in C++ keeps the sign of its left side, hence the second modulo. Example: k = −1,
        // offset 0, 4 beats: (−1 % 4 + 4) % 4 = 3, not −1.
        const std::int64_t bar_pos =
            ((k - downbeat_offset) % beats_per_bar + beats_per_bar) % beats_per_bar;
        const Click& click = bar_pos == 0 ? high_click() : low_click();
        if (at < 0 || at >= frames) continue;
        // A click that starts near the window's end is cut to the frames that are left. Clicks are
        // added to the samples without clamping.
        const auto n = std::min<std::int64_t>(CLICK_SAMPLES, frames - at);
        for (std::int64_t i = 0; i < n; ++i) {
            stereo[(at + i) * 2] += click[i];
            stereo[(at + i) * 2 + 1] += click[i];
        }
    }
}

// A missing file throws NotFound before any decoding. The duration is probed only when a section
// other than 0 needs it to place the window. Fewer than 4 floats (two stereo frames) count as
// undecodable.
fs::path render_click_preview(const fs::path& path, double bpm,
                              std::optional<double> first_beat_sec, const fs::path& out,
                              double duration, int beats_per_bar, int downbeat_offset,
                              int section) {
    const std::string name = path.filename().string();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        throw Error(ErrorKind::NotFound,
                    "file missing on disk: " + name +
                        "\nThe Mixxx row points to a moved or deleted file — repair the set (or "
                        "remove the row in Mixxx).");
    }
    if (section > 0 && duration <= 0) duration = tools::_probe_duration(path);
    const PreviewWindow window = _beatcheck_window(duration, section);
    std::vector<float> audio = decode_window(path, window);
    if (audio.size() < 4) throw Error(ErrorKind::Malformed, "could not decode audio: " + name);
    // The music is scaled before mixing, so the clicks keep their own gains of 0.95 and 0.5.
    for (float& v : audio) v *= 0.6f;
    // Clicks are mixed only when the bpm is nonzero and a first beat is known; otherwise the WAV
    // holds the lowered music alone.
    if (bpm != 0.0 && first_beat_sec)
        mix_clicks(audio, window.start, bpm, *first_beat_sec, beats_per_bar, downbeat_offset);
    sampler::write_wav(out, audio);
    return out;
}

}  // namespace djcore::beatcheck
