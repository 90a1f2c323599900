/*
 * Rereads grid and marks from Mixxx for beat-check tracks in one read session. It also places cues
 * anew for one file on the grid already in Mixxx, which it refuses to do while Mixxx is running.
 */
#include "djcore/beatcheck/marks.hpp"

#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/export_records.hpp"

namespace djcore::beatcheck {

// Rows are matched by the track's location string exactly as stored. A row duration of zero or
// less leaves the track's own duration unchanged.
void refresh_track_marks(std::span<BeatcheckTrack> tracks) {
    if (!mixxxdb::mixxx_db_exists()) return;
    mixxxdb::with_mixxx_read([&](sqlite::Connection& db) {
        for (auto& t : tracks) {
            const auto row = mixxxdb::read_track_record(db, t.location);
            if (!row) continue;
            t.samplerate = row->samplerate;
            t.bpm = row->bpm;
            t.first_beat_sec = row->first_beat_sec;
            if (row->duration > 0) t.duration = row->duration;
            t.marks = row->marks;
        }
    });
}

bool recue_track_on_grid(const std::filesystem::path& path, const LogFn& log,
                         beatgrid::TempoRange range, beats::LoopMode mode) {
    // Checked here, so the caller gets a MixxxError before write_cues_one is reached.
    if (mixxxdb::_mixxx_running())
        throw mixxxdb::MixxxError(
            "Close Mixxx first — cues cannot be written while Mixxx is running.");
    return beatgrid::write_cues_one(path, range, log, mode, true);
}

}  // namespace djcore::beatcheck
