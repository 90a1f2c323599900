// "mixxx": a constant grid with the "1" on the downbeat for each selected track.

#include "djcore/beatgrid/analysis_memo.hpp"
#include "djcore/gridan/analyzer.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "grid/commands.hpp"
#include "grid/mixxx_tracks.hpp"
#include "grid/track_grid.hpp"

namespace korvel_grid {

using namespace djcore;

int run_mixxx(const MixxxArgs& args) {
    return for_each_mixxx_track(args, [&](const mixxxdb::GridRow& row) {
        // A locked grid was set or checked by hand (or by the tempo lock): it stays.
        if (row.locked) {
            say("    grid locked in Mixxx — kept as it is");
            return TrackOutcome::Kept;
        }
        const double rate = native_rate(row);
        const auto a = djcore::beatgrid::analyze_remembering(row.location, args.range, rate);
        report(a);
        if (!a.grid) return TrackOutcome::Failed;
        if (!args.write) return TrackOutcome::Done;
        mixxxdb::with_mixxx_write([&](sqlite::Connection& db) {
            mixxxdb::store_constant_grid(db, row.id, a.grid->bpm, a.grid->first_beat_sec, rate);
        });
        say("    grid written to Mixxx (locked)");
        return TrackOutcome::Done;
    });
}

}  // namespace korvel_grid
