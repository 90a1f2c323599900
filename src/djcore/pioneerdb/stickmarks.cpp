/*
 * Turns Mixxx track data into ANLZ values: packed colours, a beat grid, and hot cues.
 */
#include <fmt/format.h>

#include "djcore/pioneerdb/stickwrite.hpp"

namespace djcore::pioneerdb::stickwrite {

std::optional<anlz::Rgb> _rgb(std::int64_t color) {
    // Zero, and so pure black, means "no colour". Otherwise 0xFF8000 splits into 255, 128, 0.
    if (color == 0) return std::nullopt;
    return anlz::Rgb{static_cast<std::uint8_t>((color >> 16) & 0xFF),
                     static_cast<std::uint8_t>((color >> 8) & 0xFF),
                     static_cast<std::uint8_t>(color & 0xFF)};
}

std::vector<anlz::Beat> _grid(double bpm, std::optional<double> first_beat, double duration) {
    std::vector<anlz::Beat> beats;
    if (!(bpm > 0)) return beats;
    const double step = 60.0 / bpm;
    double t = first_beat.value_or(0.0);
    while (t - step >= 0) t -= step;
    // Beats from a negative first beat would lie before the track: start at the first one that
    // does not.
    while (t < 0) t += step;
    for (std::size_t k = 0; t < duration; ++k, t += step) {
        beats.push_back({static_cast<int>(k % 4) + 1, bpm, t * 1000.0});
    }
    return beats;
}

std::vector<anlz::Cue> _cues(const std::vector<mixxxdb::MarkRecord>& marks,
                             std::string_view track_name, const LogFn& log) {
    std::vector<anlz::Cue> cues;
    for (const auto& m : marks) {
        // Only hot cues 0 to 7 (A to H) are kept; others are dropped without a log line.
        if (m.hotcue < 0 || m.hotcue > 7) continue;
        if (m.start < 0) {
            if (log) {
                log(fmt::format("  hot cue {} of {} lies before the start of the track; left out",
                                static_cast<char>('A' + m.hotcue), track_name));
            }
            continue;
        }
        anlz::Cue c;
        c.hot = static_cast<int>(m.hotcue) + 1;
        // A loop needs a non-zero end, but loop_ms is filled whenever an end is present.
        c.loop = m.loop && m.end && *m.end != 0;
        c.time_ms = m.start * 1000.0;
        c.loop_ms = m.end ? *m.end * 1000.0 : 0.0;
        c.name = m.label;
        c.rgb = _rgb(m.color);
        c.color_code = anlz::nearest_color_code(c.rgb);
        cues.push_back(std::move(c));
    }
    return cues;
}

}  // namespace djcore::pioneerdb::stickwrite
