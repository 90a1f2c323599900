/*
 * Converts Camelot codes to pitch key text and to Open Key codes using the tables declared in the
 * header.
 */
#include "djcore/common/musical_keys.hpp"

namespace djcore {

std::optional<std::string> camelot_key(std::string_view code) {
    // A linear search over the 12 pitch classes: "5A" matches CAMELOT_MINOR[0] and gives "Cm".
    for (std::size_t pitch = 0; pitch < PITCHES.size(); ++pitch) {
        if (code == CAMELOT_MAJOR[pitch]) return std::string(PITCHES[pitch]);
        if (code == CAMELOT_MINOR[pitch]) return std::string(PITCHES[pitch]) + "m";
    }
    return std::nullopt;
}

std::optional<std::string> open_key(std::string_view camelot) {
    // Checking the code first guarantees that stoi sees only a number from 1 to 12.
    if (!camelot_key(camelot)) return std::nullopt;
    const int number = std::stoi(std::string(camelot.substr(0, camelot.size() - 1)));
    const char mode = camelot.back() == 'A' ? 'm' : 'd';
    // For example, "12A" gives (12 + 4) % 12 + 1 = 5, so "5m".
    return std::to_string((number + 4) % 12 + 1) + mode;
}

}  // namespace djcore
