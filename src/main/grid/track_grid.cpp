/*
 * Picks the sample rates for a Mixxx row, from the file or the row with 44100 as the last
 * fallback, and prints an analysis as one indented line.
 */
#include "grid/track_grid.hpp"

#include <fmt/format.h>

#include "djcore/tools/probes.hpp"
#include "grid/commands.hpp"

namespace korvel_grid {

double native_rate(const djcore::mixxxdb::GridRow& row) {
    // A probed rate of zero or less is ignored, like a missing one.
    if (const auto sr = djcore::tools::_native_rate(row.location); sr && *sr > 0) return *sr;
    return row.samplerate > 0 ? static_cast<double>(row.samplerate) : 44100.0;
}

double grid_rate(const djcore::mixxxdb::GridRow& row) {
    return row.samplerate > 0 ? static_cast<double>(row.samplerate) : native_rate(row);
}

void report(const djcore::gridan::Analysis& a) {
    if (!a.grid) {
        say("    no grid: " + a.no_grid_reason);
        return;
    }
    say(fmt::format("    {:.2f} BPM, '1' at {:.3f} s (bar confidence {:.2f})", a.grid->bpm,
                    a.grid->first_beat_sec, a.grid->bar_confidence));
}

}  // namespace korvel_grid
