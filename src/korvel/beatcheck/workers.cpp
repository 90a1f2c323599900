// The session's one background worker at a time: drift scan, tempo lock, cue repair.

#include <fmt/format.h>

#include "djcore/beatcheck/cue_alignment.hpp"
#include "djcore/beatcheck/marks.hpp"
#include "djcore/beatgrid/program.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "korvel/beatcheck/beat_check.hpp"

namespace korvel {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace bc = djcore::beatcheck;

namespace {

constexpr const char* NO_SEAM = "Drift scan and tempo lock are not available in this build yet.";
constexpr const char* NO_ANALYZER =
    "The beatgrid analyzer isn't installed yet. Run “Beatgrid + cues” on a set first so the "
    "analyzer installs itself.";
// Put into warp_reason after a successful tempo lock; a forced drift scan skips tracks whose
// reason contains it, so locked tracks keep their measurement.
constexpr const char* LOCKED_REASON = "strakgetrokken";

std::string count_text(std::size_t i, std::size_t n) {
    return fmt::format("{}/{}", i, n);
}

}  // namespace

// The caller must hold mutex_. Gives null when no job runs, otherwise the job kind, its single
// track location or null, and the progress text.
Json BeatCheck::busy_json_locked() const {
    if (!busy_) return nullptr;
    return {{"what", busy_->what},
            {"loc", busy_->loc ? Json(*busy_->loc) : Json()},
            {"pos", busy_->pos}};
}

// The busy state is changed under the lock but emitted after the lock is released, so the event
// handler never runs while mutex_ is held.
void BeatCheck::set_busy(std::optional<Busy> busy) {
    Json record;
    {
        std::lock_guard lock(mutex_);
        busy_ = std::move(busy);
        record = busy_json_locked();
    }
    deps_.emit("bc_busy", record);
}

// Does nothing once the job has been cleared; otherwise it replaces only the progress text and
// emits the record again.
void BeatCheck::set_busy_pos(const std::string& pos) {
    Json record;
    {
        std::lock_guard lock(mutex_);
        if (!busy_) return;
        busy_->pos = pos;
        record = busy_json_locked();
    }
    deps_.emit("bc_busy", record);
}

// The only check-and-set that makes jobs exclusive: the callers' earlier busy checks release the
// lock before claiming, so two requests can pass them and are settled here. The loser gets answer
// set to the current busy record and false. stop_scan_ is cleared so that an old stop request
// cannot end the new job.
bool BeatCheck::claim(Busy busy, Json& answer) {
    Json record;
    {
        std::lock_guard lock(mutex_);
        if (busy_) {
            answer = {{"busy", busy_json_locked()}};
            return false;
        }
        busy_ = std::move(busy);
        stop_scan_ = false;
        record = busy_json_locked();
    }
    deps_.emit("bc_busy", record);
    return true;
}

// Queues the index of each session track that matches a given location, has a first beat and has
// no drift yet. With force, stored drift is cleared first, except on tempo-locked tracks. Example:
// with locs {a, b}, where a already has a drift and force is false, only b is queued. The answer
// is error, busy, none or started with the count.
Json BeatCheck::drift_scan(const std::vector<std::string>& locs, bool force) {
    if (!deps_.drift.present()) return {{"error", NO_SEAM}};
    {
        std::lock_guard lock(mutex_);
        if (busy_) return {{"busy", busy_json_locked()}};
    }
    if (!djcore::beatgrid::beatgrid_available()) return {{"error", NO_ANALYZER}};
    std::vector<std::size_t> todo;
    SessionPtr s;
    {
        std::lock_guard lock(mutex_);
        s = session_;
        if (s) {
            for (const auto& loc : locs) {
                for (std::size_t i = 0; i < s->tracks.size(); ++i) {
                    auto& t = s->tracks[i];
                    // A location given twice queues its track twice, because drift is filled in
                    // only later by the worker.
                    if (t.location != loc || !t.first_beat_sec) continue;
                    if (force) {
                        if (t.warp_reason.find(LOCKED_REASON) != std::string::npos) continue;
                        t.drift.reset();
                    }
                    if (!t.drift) todo.push_back(i);
                }
            }
        }
    }
    if (todo.empty()) return {{"none", true}};
    Json answer;
    if (!claim({"drift", std::nullopt, count_text(0, todo.size())}, answer)) return answer;
    const auto n = todo.size();
    // The worker gets the session captured here, not whatever session_ holds when it runs.
    threads_.start([this, s, todo = std::move(todo)] { drift_worker(s, todo); });
    return {{"started", n}};
}

// Handles the queue in order. Each track is copied under the lock, evaluated outside it, written
// back into the live track under the lock, stored, then emitted. An evaluation that throws or
// yields nothing skips the track. stop_scan_ is read only before each track, so the current track
// always finishes.
void BeatCheck::drift_worker(SessionPtr s, std::vector<std::size_t> todo) {
    const std::size_t n = todo.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (stop_scan_) {
            deps_.log(
                fmt::format("Drift scan interrupted at {} — the rest follows at the next "
                            "beat check or ⟲ Drift scan.",
                            count_text(k, n)));
            break;
        }
        set_busy_pos(count_text(k + 1, n));
        const std::size_t i = todo[k];
        const SessionTrack t = copy_of(s, i);
        std::optional<DriftSeam::Result> eval;
        try {
            eval = deps_.drift.warp_evaluate_one(t.file(), deps_.log);
        } catch (const std::exception& e) {
            deps_.log(
                fmt::format("Drift scan error ({}): {}", t.file().filename().string(), e.what()));
        }
        if (!eval) continue;
        std::optional<std::string> hint;
        // The hint is asked for only when the evaluation gave a tempo; an empty hint leaves the
        // earlier hint in place.
        if (eval->bpm) hint = deps_.drift.drift_octave_hint(t.bpm, *eval->bpm);
        {
            std::lock_guard lock(mutex_);
            auto& live = s->tracks[i];
            live.drift = eval->drift_pct;
            live.wobble = eval->wobble_rms_ms;
            live.warpable = eval->warp;
            live.warp_reason = eval->reason;
            if (hint) live.octave_hint = hint;
        }
        // A failure to store is only logged; the live track keeps the new values.
        try {
            deps_.drift.store_drift_eval(t.file(), *eval, deps_.log);
        } catch (const std::exception& e) {
            deps_.log(
                fmt::format("Drift scan error ({}): {}", t.file().filename().string(), e.what()));
        }
        deps_.emit("bc_track", public_of(s, i));
    }
    // Counts the warpable tracks of the whole session, not only the ones measured in this run.
    int warpable = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& t : s->tracks) warpable += t.warpable;
    }
    deps_.log(fmt::format("Drift scan done — {} track(s) can be tempo-locked.", warpable));
    set_busy(std::nullopt);
    deps_.emit("bc_scan_done", {{"warpable", warpable}});
}

// Only flags a running drift scan, which stops before its next track; with any other job, or none,
// it answers true and changes nothing.
Json BeatCheck::stop_scan() {
    Json record;
    {
        std::lock_guard lock(mutex_);
        if (!busy_ || busy_->what != "drift") return true;
        stop_scan_ = true;
        busy_->pos = "stopping";
        record = busy_json_locked();
    }
    deps_.emit("bc_busy", record);
    return true;
}

Json BeatCheck::warp(const std::string& loc, bool force) {
    if (!deps_.drift.present()) return {{"error", NO_SEAM}};
    {
        std::lock_guard lock(mutex_);
        if (busy_) return {{"busy", busy_json_locked()}};
    }
    const auto hit = find(loc);
    if (!hit) return {{"error", "Track not found."}};
    if (djcore::mixxxdb::_mixxx_running()) return {{"error", "mixxx"}};
    stop_preview();
    Json answer;
    if (!claim({"warp", loc, ""}, answer)) return answer;
    threads_.start([this, s = hit->first, i = hit->second, force] { warp_worker(s, i, force); });
    return {{"started", true}};
}

// On success the approval and pending shift and tempo are reset, drift and wobble come from the
// stored evaluation, warp_reason becomes LOCKED_REASON, and the record is reloaded. An exception's
// message reaches the page in bc_action_done. The busy state is cleared in both outcomes.
void BeatCheck::warp_worker(SessionPtr s, std::size_t i, bool force) {
    const SessionTrack t = copy_of(s, i);
    const fs::path file = t.file();
    bool warped = false;
    std::optional<std::string> error;
    try {
        warped = deps_.drift.warp_track_one(file, deps_.log, deps_.loop_mode(), force);
        if (warped) {
            // Marks are recomputed on a copy to test the cues against the new grid; only a
            // misaligned result triggers the recue.
            bc::BeatcheckTrack fresh = t;
            bc::refresh_track_marks(std::span(&fresh, 1));
            if (bc::cue_alignment(fresh).misaligned) {
                deps_.log("Cues were off the grid after the tempo-lock — fixed automatically.");
                bc::recue_track_on_grid(t.location, deps_.log, {}, deps_.loop_mode());
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (warped) {
        const auto stored = deps_.drift.load_drift_eval(file);
        {
            std::lock_guard lock(mutex_);
            auto& live = s->tracks[i];
            live.verified = false;
            live.warpable = false;
            live.shift = 0.0;
            live.tempo = 1.0;
            live.octave_hint.reset();
            // A locked file with no stored measurement counts as drift 0 and wobble 0.
            live.drift = stored && stored->drift_pct ? *stored->drift_pct : 0.0;
            live.wobble = stored && stored->wobble_rms_ms ? *stored->wobble_rms_ms : 0.0;
            live.warp_reason = LOCKED_REASON;
        }
        reload(s, i);
        deps_.log("Tempo-locked: " + track_name(t.location) + " — approve the “1” with ✓ OK.");
    } else {
        deps_.log("Tempo-lock skipped or failed — see the log.");
    }
    deps_.emit("bc_track", public_of(s, i));
    set_busy(std::nullopt);
    deps_.emit("bc_action_done", {{"what", "warp"},
                                  {"loc", t.location},
                                  {"ok", warped},
                                  {"error", error ? Json(*error) : Json()}});
}

// Locations that are not found are dropped. The session used is the one of the last track found,
// and the busy record names a track only when exactly one location was asked for.
Json BeatCheck::recue(const std::vector<std::string>& locs) {
    {
        std::lock_guard lock(mutex_);
        if (busy_) return {{"busy", busy_json_locked()}};
    }
    if (djcore::mixxxdb::_mixxx_running()) return {{"error", "mixxx"}};
    SessionPtr s;
    std::vector<std::size_t> todo;
    for (const auto& loc : locs) {
        if (const auto hit = find(loc)) {
            s = hit->first;
            todo.push_back(hit->second);
        }
    }
    if (todo.empty()) return {{"error", "Nothing to do."}};
    stop_preview();
    std::optional<std::string> one;
    if (locs.size() == 1) one = locs[0];
    Json answer;
    if (!claim({"recue", one, count_text(0, todo.size())}, answer)) return answer;
    const auto n = todo.size();
    threads_.start([this, s, todo = std::move(todo)] { recue_worker(s, todo); });
    return {{"started", n}};
}

// Every track is reloaded and emitted even when its recue threw. error keeps only the last
// exception message, and ok is the sum of the recue results.
void BeatCheck::recue_worker(SessionPtr s, std::vector<std::size_t> todo) {
    const std::size_t n = todo.size();
    int done = 0;
    std::optional<std::string> error;
    for (std::size_t k = 0; k < n; ++k) {
        set_busy_pos(count_text(k + 1, n));
        const std::size_t i = todo[k];
        try {
            done +=
                bc::recue_track_on_grid(copy_of(s, i).location, deps_.log, {}, deps_.loop_mode());
        } catch (const std::exception& e) {
            error = e.what();
        }
        reload(s, i);
        deps_.emit("bc_track", public_of(s, i));
    }
    deps_.log(fmt::format("Cues fixed: {}/{}.", done, n));
    set_busy(std::nullopt);
    deps_.emit(
        "bc_action_done",
        {{"what", "recue"}, {"ok", done}, {"total", n}, {"error", error ? Json(*error) : Json()}});
}

}  // namespace korvel
