/*
 * Turns a session track into the JSON object the page receives, with unknown optional values as
 * null, and builds the track's drift label and display name for it.
 */
#include "korvel/beatcheck/session_track.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "djcore/common/rounding.hpp"

namespace korvel {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Example: a drift of 0.234 with a wobble of 37.2 gives "wobble 37ms · drift 0.2%", since the
// drift keeps one decimal and the wobble is rounded to a whole number; a known wobble without a
// drift still gives nothing.
std::optional<std::string> drift_label(std::optional<double> drift, std::optional<double> wobble) {
    if (!drift) return std::nullopt;
    const std::string d = fmt::format("drift {:.1f}%", *drift);
    if (!wobble) return d;
    return fmt::format("wobble {}ms · {}", djcore::round_half_even_int(*wobble), d);
}

std::string track_name(const std::string& location) {
    return fs::path(location).stem().string();
}

Json public_track(const SessionTrack& t) {
    // Passing ec makes exists() report an error instead of throwing, and in that case it returns
    // false, so a location that cannot be checked is reported as missing.
    std::error_code ec;
    return {{"location", t.location},
            {"name", track_name(t.location)},
            {"bpm", t.bpm},
            {"first_beat_sec", or_null(t.first_beat_sec)},
            {"duration", t.duration},
            {"agreement", or_null(t.agreement)},
            {"verified", t.verified},
            {"drift", or_null(t.drift)},
            {"wobble", or_null(t.wobble)},
            {"drift_label", or_null(drift_label(t.drift, t.wobble))},
            {"warpable", t.warpable},
            {"warp_reason", t.warp_reason},
            {"octave_hint", or_null(t.octave_hint)},
            {"relocated", t.relocated},
            {"found_at", or_null(t.found_at)},
            {"missing", !fs::exists(t.location, ec)},
            {"cue_misaligned", t.cuealign.misaligned},
            {"cue_detail", t.cuealign.detail},
            {"shift", t.shift},
            {"tempo", t.tempo},
            {"section", t.section}};
}

}  // namespace korvel
