#pragma once
// The grid a command puts a track's cues on: a fresh analysis, or the one stored in Mixxx.

#include <optional>
#include <vector>

#include "djcore/gridan/grid.hpp"
#include "djcore/mixxxdb/grid_rows.hpp"

namespace korvel_grid {

// The file's own sample rate, else the row's, else 44100.
double native_rate(const djcore::mixxxdb::GridRow& row);

// The rate a stored grid's frames are counted in: the row's, else the file's own.
double grid_rate(const djcore::mixxxdb::GridRow& row);

// Detail lines for an analysis: the grid, or why there is none.
void report(const djcore::gridan::Analysis& a);

}  // namespace korvel_grid
