#pragma once
// Cue types of Mixxx's `cues` table and the colour split shared by every export.

#include <cstdint>

namespace djcore::beats {

inline constexpr int CUE_HOTCUE = 1;
inline constexpr int CUE_LOOP = 4;

// Which loops the cue writer sets: one loop per phrase type, or only the best-scoring ones.
enum class LoopMode { Types, Best };

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const Rgb&) const = default;
};

// Only the low 24 bits count: Mixxx stores some colours with an alpha byte (0xFFRRGGBB) and
// negative numbers must not leak sign bits into red.
Rgb _rgb(std::int64_t color_int);

}  // namespace djcore::beats
