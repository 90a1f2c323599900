#pragma once
// The 3-band waveforms of the .2EX file (the CDJ-3000's 3-band display and rekordbox's list
// preview): band energies in dB mapped through per-band quantile tables.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "djcore/pioneerdb/columns.hpp"
#include "djcore/pioneerdb/le_bytes.hpp"

namespace djcore::pioneerdb::threeband {

// Half-open: low [0, 120), mid [160, 4000), high [6000, 22050); the gaps belong to no band.
inline constexpr std::array<Band, 3> _BANDS = THREE_BANDS;

struct Table48 {
    std::array<double, 48> x, y;
};
// Index 0 low, 1 mid, 2 high. Scroll tables work on absolute dB, preview tables on dB
// relative to the band's 98th percentile over the track.
extern const std::array<Table48, 3> _LUT7, _LUT6;

inline constexpr std::array<std::uint16_t, 3> PWVC = {80, 100, 106};

struct BandDb {
    std::vector<double> low, mid, high;
};
BandDb _band3_db(std::span<const float> x, std::size_t columns,
                 std::optional<std::size_t> length = std::nullopt, std::size_t lead = 0);
BandDb band_db_of(const ColumnStats& s);

std::vector<double> _smooth(std::span<const double> v, int width = 9);

// entries x 3 bytes: low, mid, high.
Bytes scroll_bytes(const BandDb& db);
Bytes scroll_bytes(std::span<const float> x, std::size_t entries, std::size_t length,
                   std::size_t lead = 0);
// columns x 3 bytes: mid, high, low.
Bytes preview_bytes(const BandDb& db);
Bytes preview_bytes(std::span<const float> x, std::size_t columns = 1200);

}  // namespace djcore::pioneerdb::threeband
