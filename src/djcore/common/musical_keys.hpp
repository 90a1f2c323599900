#pragma once
// The 24 musical keys as the engine writes them: pitch names with sharps ("F#", "F#m") and
// their Camelot wheel codes. Key detection names what it hears with this table and the Mixxx
// library reads codes back through it, so both always agree.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace djcore {

// Pitch classes from C.
inline constexpr std::array<const char*, 12> PITCHES = {"C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B"};
// The Camelot code of the major and of the minor key on each pitch class of PITCHES.
inline constexpr std::array<const char*, 12> CAMELOT_MAJOR = {
    "8B", "3B", "10B", "5B", "12B", "7B", "2B", "9B", "4B", "11B", "6B", "1B"};
inline constexpr std::array<const char*, 12> CAMELOT_MINOR = {
    "5A", "12A", "7A", "2A", "9A", "4A", "11A", "6A", "1A", "8A", "3A", "10A"};

// Key text of a Camelot code ("8A" -> "Am"), nothing for an unknown code.
std::optional<std::string> camelot_key(std::string_view code);

// The Open Key code of a Camelot code: the same wheel turned so that C major is "1d" and A minor
// "1m" ("8B" -> "1d", "8A" -> "1m", "3B" -> "8d"); nothing for an unknown code.
std::optional<std::string> open_key(std::string_view camelot);

}  // namespace djcore
