// "mixxx": a constant grid with the "1" on the downbeat for each selected track.

#include "djcore/gridan/analyzer.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "grid/analysis_memo.hpp"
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
        gridan::Features features;
        const auto a = gridan::analyze_file(row.location, args.range, &features);
        report(a);
        if (!a.grid) return TrackOutcome::Failed;
        if (!args.write) return TrackOutcome::Done;
        const double rate = native_rate(row);
        std::optional<mixxxdb::GridRow> written;
        mixxxdb::with_mixxx_write([&](sqlite::Connection& db) {
            mixxxdb::store_constant_grid(db, row.id, a.grid->bpm, a.grid->first_beat_sec, rate);
            written = mixxxdb::grid_row_by_id(db, row.id);
        });
        say("    grid written to Mixxx (locked)");
        // The cue run comes next and puts its cues on this grid as it reads it back: the
        // phrases it would find are ready now, from the features already computed.
        if (const auto stored = written ? stored_grid(*written, grid_rate(*written)) : std::nullopt)
            remember_analysis(row.location, stored->bpm, stored->first_beat_sec,
                              gridan::analyze_on_grid(features, a.duration_sec, stored->bpm,
                                                      stored->first_beat_sec));
        return TrackOutcome::Done;
    });
}

}  // namespace korvel_grid
