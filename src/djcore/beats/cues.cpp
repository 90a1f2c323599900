/*
 * Splits a stored colour integer into its red, green and blue bytes.
 */
#include "djcore/beats/cues.hpp"

namespace djcore::beats {

Rgb _rgb(std::int64_t color_int) {
    // For example, 0xFF112233 gives red 17, green 34 and blue 51.
    const auto c = static_cast<std::uint64_t>(color_int) & 0xFFFFFFu;
    return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
            static_cast<int>(c & 0xFF)};
}

}  // namespace djcore::beats
