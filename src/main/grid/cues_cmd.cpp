// "cues": hot cues at phrase changes and loops on downbeats, replacing a track's earlier ones.

#include <fmt/format.h>

#include "djcore/beatgrid/analysis_memo.hpp"
#include "djcore/beats/beats.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/gridan/analyzer.hpp"
#include "djcore/gridan/cue_plan.hpp"
#include "djcore/gridan/decode.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "grid/commands.hpp"
#include "grid/mixxx_tracks.hpp"
#include "grid/track_grid.hpp"

namespace korvel_grid {

using namespace djcore;

namespace {

// Mix, drums, bass, other, vocals.
constexpr int VOCAL_STREAM = 4;

// Mixxx positions count interleaved samples of both channels: 1.5 s at 44100 Hz gives 66150
// frames, which is 132300. A half frame rounds to even, so 2.5 frames becomes 2, which is 4.
std::int64_t stereo_samples(double sec, double rate) {
    return 2 * round_half_even_int(sec * rate);
}

// Loops carry their length in samples; hot cues get length 0.
std::vector<mixxxdb::CueRow> cue_rows(const std::vector<gridan::PlannedCue>& plan, double rate) {
    std::vector<mixxxdb::CueRow> rows;
    for (const auto& c : plan) {
        const bool loop = c.kind == gridan::CueKind::Loop;
        rows.push_back({loop ? beats::CUE_LOOP : beats::CUE_HOTCUE, stereo_samples(c.pos_sec, rate),
                        loop ? stereo_samples(c.len_sec, rate) : 0, c.slot, c.label, c.color});
    }
    return rows;
}

}  // namespace

int run_cues(const CuesArgs& args) {
    return for_each_mixxx_track(args.mixxx, [&](const mixxxdb::GridRow& row) {
        const double rate = grid_rate(row);
        // A locked grid may have had its "1" moved by hand; cues on a fresh analysis would go
        // back to the rejected downbeat.
        std::optional<djcore::beatgrid::StoredGrid> stored;
        // The grid in Mixxx is used when it is asked for or when the track is locked. If it is
        // unusable, the track is analysed freshly.
        if (args.use_mixxx_grid || row.locked) {
            stored = djcore::beatgrid::stored_grid(row, rate);
            if (!stored) say("    no usable grid in Mixxx — analysing the track instead");
        }
        // The grid run just before found these phrases on this very grid.
        std::optional<gridan::Analysis> remembered;
        // A remembered analysis is looked up only on a stored grid, and it is found only when the
        // grid run stored phrases for exactly that bpm and first beat.
        if (stored)
            remembered = djcore::beatgrid::remembered_on_grid(row.location, stored->bpm,
                                                              stored->first_beat_sec);
        std::optional<std::vector<float>> samples;
        // Decoding is needed only without a remembered analysis. Both branches below that read
        // samples run only in that case.
        if (!remembered) {
            samples = gridan::decode_track(row.location);
            if (!samples) {
                say("    no cues: cannot be decoded (not an audio file, or damaged)");
                return TrackOutcome::Failed;
            }
        }
        // The order is: the remembered analysis, then an analysis on the stored grid, and only
        // otherwise a free analysis within the BPM range.
        const auto a = remembered ? *remembered
                       : stored
                           ? gridan::analyze_on_grid(*samples, stored->bpm, stored->first_beat_sec)
                           : gridan::analyze_samples(*samples, args.mixxx.range);
        if (stored) {
            say(fmt::format("    on the Mixxx grid: {:.2f} BPM, '1' at {:.3f} s", stored->bpm,
                            a.grid->first_beat_sec));
        } else {
            report(a);
        }
        // Without a grid there are no cues, and the track counts as failed.
        if (!a.grid) return TrackOutcome::Failed;
        gridan::Grid grid = *a.grid;
        // Vocal levels are added only in types mode and only for stem files; if the vocal stream
        // fails to decode, the cues are planned without them.
        if (args.loop_mode == beats::LoopMode::Types && row.location.ends_with(".stem.mp4")) {
            if (const auto vocals = gridan::decode_track(row.location, VOCAL_STREAM)) {
                gridan::add_vocal_levels(grid, *vocals);
            }
        }
        const auto plan = gridan::plan_cues(grid, a.duration_sec, args.loop_mode);
        for (const auto& c : plan) {
            say(fmt::format(
                "    {} {} at {:.3f} s{}", c.kind == gridan::CueKind::Loop ? "loop" : "hot cue",
                c.slot + 1, c.pos_sec,
                c.kind == gridan::CueKind::Loop
                    ? fmt::format(", {:.0f} beats ({})", c.len_sec / a.grid->beat_sec(), c.label)
                    : " (" + c.label + ")"));
        }
        // Without --write the plan is only printed.
        if (!args.mixxx.write) return TrackOutcome::Done;
        mixxxdb::with_mixxx_write([&](sqlite::Connection& db) {
            // Positions are converted at the rate of this track's grid row.
            mixxxdb::replace_hot_cues_and_loops(db, row.id, cue_rows(plan, rate));
        });
        say("    cues written to Mixxx");
        return TrackOutcome::Done;
    });
}

}  // namespace korvel_grid
