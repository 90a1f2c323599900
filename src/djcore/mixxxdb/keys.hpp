#pragma once
// Keys in Mixxx's notation: the key_id number of its library rows and key text from a
// Camelot code.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace djcore::mixxxdb {

namespace detail {
// Camelot code -> key text with sharps only, "m" for minor.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 24> CAMELOT_KEY = {{
    {"1A", "G#m"}, {"2A", "D#m"}, {"3A", "A#m"}, {"4A", "Fm"},  {"5A", "Cm"},   {"6A", "Gm"},
    {"7A", "Dm"},  {"8A", "Am"},  {"9A", "Em"},  {"10A", "Bm"}, {"11A", "F#m"}, {"12A", "C#m"},
    {"1B", "B"},   {"2B", "F#"},  {"3B", "C#"},  {"4B", "G#"},  {"5B", "D#"},   {"6B", "A#"},
    {"7B", "F"},   {"8B", "C"},   {"9B", "G"},   {"10B", "D"},  {"11B", "A"},   {"12B", "E"},
}};
}  // namespace detail

// Key text of a Camelot code ("8A" -> "Am"), nothing for an unknown code.
std::optional<std::string> camelot_key(std::string_view code);

// Mixxx's key number: majors C..B are 1..12, minors Cm..Bm 13..24, 0 unknown.
int _key_to_id(std::string_view key);

// The Camelot code in an order-prefixed base name ("124 - 8A - Title.mp3" -> "8A").
std::optional<std::string> _camelot_from_name(const std::filesystem::path& path);

}  // namespace djcore::mixxxdb
