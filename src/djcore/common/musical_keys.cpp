#include "djcore/common/musical_keys.hpp"

namespace djcore {

std::optional<std::string> camelot_key(std::string_view code) {
    for (std::size_t pitch = 0; pitch < PITCHES.size(); ++pitch) {
        if (code == CAMELOT_MAJOR[pitch]) return std::string(PITCHES[pitch]);
        if (code == CAMELOT_MINOR[pitch]) return std::string(PITCHES[pitch]) + "m";
    }
    return std::nullopt;
}

}  // namespace djcore
