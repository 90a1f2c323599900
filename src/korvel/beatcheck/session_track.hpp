#pragma once
// A track of the open beat check: the engine's record with the user's pending changes, and
// the form the page receives.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "djcore/beatcheck/track.hpp"

namespace korvel {

struct SessionTrack : djcore::beatcheck::BeatcheckTrack {
    double shift = 0.0;  // pending grid shift in beats
    double tempo = 1.0;  // pending tempo factor, kept within MIN_TEMPO..MAX_TEMPO
    int section = 0;     // which part of the track the preview plays
    djcore::beatcheck::CueAlignment cuealign;
};

inline constexpr double MIN_TEMPO = 0.25;
inline constexpr double MAX_TEMPO = 4.0;

// "wobble 37ms · drift 0.2%" (the wobble part only when known); nothing without a drift.
std::optional<std::string> drift_label(std::optional<double> drift, std::optional<double> wobble);

// The base name without its last extension.
std::string track_name(const std::string& location);

nlohmann::json public_track(const SessionTrack& t);

// A value for the page, or null when it is unknown.
template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}

}  // namespace korvel
