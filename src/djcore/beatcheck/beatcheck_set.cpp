/*
 * Builds the beat-check view of a Mixxx playlist. It reads the playlist's rows, repairs or notes
 * files that moved, and then fills in each track's drift measurement, analyzer agreement and
 * approval state. An approval comes from the store first and from the file's tag second. Approvals
 * found only as tags are copied into the store in one locked add at the end. Each hook of the
 * drift reader is checked before use.
 */
#include "djcore/beatcheck/beatcheck_set.hpp"

#include <fmt/format.h>

#include "djcore/beatcheck/approvals.hpp"
#include "djcore/beatcheck/reports.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/relocate.hpp"

namespace djcore::beatcheck {

namespace fs = std::filesystem;

namespace {

// Finds the files that moved; repairs their rows while Mixxx is closed, else remembers where
// the audio is now.
void find_moved(std::vector<BeatcheckTrack>& tracks, const LogFn& log) {
    // Becomes true after the first repair attempt made while Mixxx was closed; later calls then
    // pass false to relocate_track, so the database is backed up at most once per call.
    bool backed_up = false;
    for (auto& t : tracks) {
        std::error_code ec;
        if (t.location.empty() || fs::exists(t.location, ec)) continue;
        const auto found = mixxxdb::find_moved_file(t.location);
        if (!found) continue;
        // Read before the repair, so the log message and the backup flag both use the state the
        // repair ran under.
        const bool running = mixxxdb::_mixxx_running();
        if (mixxxdb::relocate_track(t.location, *found, log, !backed_up)) {
            t.location = mixxxdb::location_text(*found);
            t.relocated = true;
        } else {
            // location keeps the row's old path, and found_at holds where the audio is now; the
            // approval lookup below checks both.
            t.found_at = found->string();
            if (running) {
                log(
                    fmt::format("File moved: {} is now in {} — the row can only be repaired with "
                                "Mixxx closed (happens automatically at the next beat check).",
                                found->filename().string(), found->parent_path().string()));
            }
        }
        // relocate_track backs the database up whenever Mixxx is closed.
        backed_up = backed_up || !running;
    }
}

// A result without drift_pct leaves every drift field untouched. octave_hint is asked only when
// the measurement also carries a fresh BPM.
void fill_drift(BeatcheckTrack& t, const DriftReader& drift) {
    if (!drift.load) return;
    const auto r = drift.load(t.file());
    if (!r || !r->drift_pct) return;
    t.drift = r->drift_pct;
    t.wobble = r->wobble_rms_ms;
    t.warpable = r->warp;
    t.warp_reason = r->reason;
    if (drift.octave_hint && r->bpm) t.octave_hint = drift.octave_hint(t.bpm, *r->bpm);
}

}  // namespace

std::vector<BeatcheckTrack> beatcheck_set(const std::string& playlist, const LogFn& log,
                                          const DriftReader& drift) {
    if (!mixxxdb::mixxx_db_exists()) return {};
    std::vector<BeatcheckTrack> tracks;
    for (auto& r : mixxxdb::with_mixxx_read([&](sqlite::Connection& db) {
             return mixxxdb::read_playlist_records(db, playlist);
         })) {
        BeatcheckTrack t;
        // Moves the record into the ExportTrack base part; the fields that belong to
        // BeatcheckTrack itself keep their defaults.
        static_cast<mixxxdb::ExportTrack&>(t) = std::move(r);
        tracks.push_back(std::move(t));
    }
    find_moved(tracks, log);

    const auto reports_dir = analyzer_reports_dir();
    const auto reports =
        reports_dir ? read_analyzer_reports(*reports_dir) : std::map<std::string, ReportEntry>{};
    const PathSet store = load_verified_store();
    if (drift.flush_comments) drift.flush_comments(log);

    PathSet from_tags;
    for (auto& t : tracks) {
        fill_drift(t, drift);
        // report_name drops a "number - part - " prefix, so a file can match a report entry keyed
        // by the shortened name.
        if (const auto it = reports.find(report_name(t.location)); it != reports.end())
            t.agreement = it->second.agreement;
        // An approval given while the row pointed elsewhere is stored under the file's place.
        t.verified = store.contains(t.location) || (t.found_at && store.contains(*t.found_at));
        if (!t.verified && has_verified_tag(t.file())) {
            t.verified = true;
            from_tags.insert(t.file().string());
        }
    }
    // Store writes happen once for all tag-only approvals, under the store's lock.
    if (!from_tags.empty()) {
        try {
            add_to_verified_store(from_tags);
        } catch (const std::exception&) {
            // The tags still hold the approvals; the store catches up next time.
        }
    }
    return tracks;
}

}  // namespace djcore::beatcheck
