/*
 * Turns per-column band power into the bytes of the three-band scroll and preview waveforms.
 * Samples pass through column_framing and column_stats into low, mid and high power series, to_db
 * converts them to decibels, and table_byte maps each decibel value through a 48-point table to a
 * level 0 to 127. The six tables are filled once at static initialisation by complete from eleven
 * calibrated rows each. The scroll smooths each band and writes low, mid, high per column through
 * _LUT7; the preview subtracts each band's 98th percentile and writes mid, high, low through
 * _LUT6.
 */
#include "djcore/pioneerdb/threeband.hpp"

#include <algorithm>
#include <cmath>

#include "djcore/common/rounding.hpp"
#include "djcore/pioneerdb/waveform.hpp"

namespace djcore::pioneerdb::threeband {

namespace {

// The calibrated rows of each 48-point table; the rows between are filled linearly in the
// index, for x and for y: x_i = x_a + (x_b - x_a)(i - a)/(b - a) between given rows a < i < b.
// That keeps every given row, x strictly ascending and y non-decreasing.
constexpr std::array<int, 11> GIVEN = {0, 1, 2, 8, 16, 24, 32, 40, 45, 46, 47};
using Rows = std::array<std::array<double, 2>, 11>;

// Consecutive given rows each fill indices a to b; the assignments after the inner loop pin both
// ends, since x_a + (x_b - x_a) need not round back to x_b exactly. Example, SCROLL_LOW between
// index 2 (-25.35, 2) and 8 (0.11, 15): index 5 has f = 0.5, giving x = -12.62 and y = 8.5.
Table48 complete(const Rows& rows) {
    Table48 t{};
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        const int a = GIVEN[r], b = GIVEN[r + 1];
        for (int i = a; i <= b; ++i) {
            const double f = static_cast<double>(i - a) / static_cast<double>(b - a);
            t.x[i] = rows[r][0] + (rows[r + 1][0] - rows[r][0]) * f;
            t.y[i] = rows[r][1] + (rows[r + 1][1] - rows[r][1]) * f;
        }
        t.x[a] = rows[r][0], t.y[a] = rows[r][1];
        t.x[b] = rows[r + 1][0], t.y[b] = rows[r + 1][1];
    }
    return t;
}

constexpr Rows SCROLL_LOW = {{{-114.95, 0},
                              {-39.96, 0},
                              {-25.35, 2},
                              {0.11, 15},
                              {16.55, 37},
                              {25.89, 53},
                              {31.86, 66},
                              {35.21, 76},
                              {37.43, 84},
                              {38.24, 87},
                              {40.99, 94}}};
constexpr Rows SCROLL_MID = {{{-115.71, 0},
                              {-4.84, 1},
                              {5.58, 4},
                              {16.6, 14},
                              {20.34, 22},
                              {22.47, 30},
                              {24.45, 40},
                              {26.71, 57},
                              {29.15, 80},
                              {30.02, 88},
                              {33.47, 127}}};
constexpr Rows SCROLL_HIGH = {{{-114.7, 0},
                               {-31.71, 0},
                               {-20.99, 0},
                               {-5.3, 0},
                               {2.53, 1},
                               {7.93, 3},
                               {12.68, 6},
                               {18.15, 19},
                               {22.89, 48},
                               {24.0, 60},
                               {27.16, 124}}};
// Preview inputs are relative to the band's 98th percentile, so x sits near 0 at the top: in
// PREVIEW_MID, -0.05 dB maps to level 46 and 1.3 dB to 87.
constexpr Rows PREVIEW_MID = {{{-96.52, 0},
                               {-24.66, 2.51},
                               {-19.22, 11},
                               {-10.23, 18},
                               {-7.22, 22},
                               {-5.46, 26},
                               {-4.07, 30},
                               {-2.32, 36},
                               {-0.63, 43},
                               {-0.05, 46},
                               {1.3, 87}}};
constexpr Rows PREVIEW_HIGH = {{{-81.05, 0},
                                {-50.7, 2},
                                {-36.5, 6},
                                {-16.29, 15},
                                {-11.0, 22},
                                {-7.61, 27},
                                {-4.58, 32},
                                {-2.34, 38},
                                {-0.67, 44},
                                {-0.03, 47},
                                {1.29, 86}}};
constexpr Rows PREVIEW_LOW = {{{-119.35, 0},
                               {-71.1, 0},
                               {-53.81, 2.02},
                               {-23.7, 16},
                               {-9.31, 21},
                               {-4.76, 27},
                               {-2.45, 33},
                               {-1.15, 39},
                               {-0.3, 43},
                               {-0.0, 45},
                               {0.93, 80}}};

std::vector<double> to_db(const std::vector<double>& power) {
    std::vector<double> db(power.size());
    // The 1e-12 floor keeps silence finite: power 0 gives -120 dB instead of minus infinity, and
    // power 1 gives 0 dB.
    for (std::size_t i = 0; i < power.size(); ++i) db[i] = 10.0 * std::log10(power[i] + 1e-12);
    return db;
}

std::uint8_t table_byte(double v, const Table48& t) {
    // The looked-up level is clamped to 0..127 and then rounded half to even, so 8.5 becomes 8 and
    // 9.5 becomes 10.
    const double y = std::clamp(waveform::lut1(v, t.x, t.y), 0.0, 127.0);
    return static_cast<std::uint8_t>(round_half_even(y));
}

}  // namespace

// Index 0 is low, 1 mid and 2 high; scroll_bytes relies on this order for band b.
const std::array<Table48, 3> _LUT7 = {complete(SCROLL_LOW), complete(SCROLL_MID),
                                      complete(SCROLL_HIGH)};
const std::array<Table48, 3> _LUT6 = {complete(PREVIEW_LOW), complete(PREVIEW_MID),
                                      complete(PREVIEW_HIGH)};

BandDb band_db_of(const ColumnStats& s) {
    return {to_db(s.b3_low), to_db(s.b3_mid), to_db(s.b3_high)};
}

// The same framing serves both outputs; the preview overload passes only x and columns.
BandDb _band3_db(std::span<const float> x, std::size_t columns, std::optional<std::size_t> length,
                 std::size_t lead) {
    return band_db_of(
        column_stats(x, column_framing(x.size(), columns, length, lead), Need::Spectrum));
}

std::vector<double> _smooth(std::span<const double> v, int width) {
    return waveform::_smooth(v, width);
}

// Each column gives three bytes in low, mid, high order, so the output is three times the column
// count; all three series must be as long as db.low.
Bytes scroll_bytes(const BandDb& db) {
    const std::array<std::vector<double>, 3> s = {_smooth(db.low), _smooth(db.mid),
                                                  _smooth(db.high)};
    Bytes out;
    out.reserve(db.low.size() * 3);
    for (std::size_t i = 0; i < db.low.size(); ++i)
        for (int b = 0; b < 3; ++b) out.push_back(static_cast<char>(table_byte(s[b][i], _LUT7[b])));
    return out;
}

Bytes scroll_bytes(std::span<const float> x, std::size_t entries, std::size_t length,
                   std::size_t lead) {
    return scroll_bytes(_band3_db(x, entries, length, lead));
}

Bytes preview_bytes(const BandDb& db) {
    // Byte order mid, high, low, unlike the scroll.
    const std::array<const std::vector<double>*, 3> series = {&db.mid, &db.high, &db.low};
    // Maps each position in series to its _LUT6 row: mid uses PREVIEW_MID (1), high PREVIEW_HIGH
    // (2), low PREVIEW_LOW (0).
    const std::array<int, 3> table = {1, 2, 0};
    std::array<double, 3> ref{};
    // The reference is taken over the whole track per band, so a column exactly at its band's 98th
    // percentile enters the table at 0 dB.
    for (int k = 0; k < 3; ++k) ref[k] = waveform::percentile(*series[k], 98);
    Bytes out;
    out.reserve(db.low.size() * 3);
    for (std::size_t i = 0; i < db.low.size(); ++i)
        for (int k = 0; k < 3; ++k)
            out.push_back(static_cast<char>(table_byte((*series[k])[i] - ref[k], _LUT6[table[k]])));
    return out;
}

Bytes preview_bytes(std::span<const float> x, std::size_t columns) {
    return preview_bytes(_band3_db(x, columns));
}

}  // namespace djcore::pioneerdb::threeband
