#pragma once
// The frame every Mixxx command shares: checks before anything starts, the selected rows, the
// backup before the first write, "[n] file name" per track and the exit status.

#include <functional>

#include "djcore/mixxxdb/grid_rows.hpp"
#include "grid/commands.hpp"

namespace korvel_grid {

enum class TrackOutcome { Done, Kept, Failed };

using TrackFn = std::function<TrackOutcome(const djcore::mixxxdb::GridRow&)>;

int for_each_mixxx_track(const MixxxArgs& args, const TrackFn& per_track);

}  // namespace korvel_grid
