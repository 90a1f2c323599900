#pragma once
// The natural logarithm to float precision, written so that a loop over a spectrum compiles to
// vector instructions: the library's log is a call per value and was half of the analysis.

#include <bit>
#include <cstdint>

namespace djcore::gridan {

// x must be a positive normal float (no zero, infinity or NaN); relative error below 1e-6.
inline float fast_log(float x) {
    constexpr float LN2 = 0.693147180559945f;
    // x = m · 2^e with m in [√½, √2), read off the bits by measuring them from √½'s bits; then
    // s = (m − 1)/(m + 1) stays within ±0.172 and log m = 2·atanh s = 2(s + s³/3 + s⁵/5 + …)
    // reaches float precision within five terms. No branch or select, so it vectorises.
    constexpr std::uint32_t SQRT_HALF = 0x3f3504f3u;  // the bits of √½
    const std::uint32_t from = std::bit_cast<std::uint32_t>(x) - SQRT_HALF;
    const auto e = static_cast<std::int32_t>(from) >> 23;
    const float m = std::bit_cast<float>((from & 0x007fffffu) + SQRT_HALF);
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float series =
        2.0f + s2 * (2.0f / 3 + s2 * (2.0f / 5 + s2 * (2.0f / 7 + s2 * (2.0f / 9))));
    return static_cast<float>(e) * LN2 + s * series;
}

}  // namespace djcore::gridan
