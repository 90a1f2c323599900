#pragma once
// Whole-number rounding in the analysis rounds halves to even; every caller goes through here.

#include <cmath>
#include <cstdint>

namespace djcore {

// 2.5 -> 2, 3.5 -> 4, -0.5 -> -0. Relies on the default rounding mode (FE_TONEAREST).
inline double round_half_even(double x) {
    return std::nearbyint(x);
}

inline std::int64_t round_half_even_int(double x) {
    return static_cast<std::int64_t>(std::nearbyint(x));
}

// Round to a number of decimals, halves to even on the scaled value.
inline double round_half_even(double x, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(x * scale) / scale;
}

}  // namespace djcore
