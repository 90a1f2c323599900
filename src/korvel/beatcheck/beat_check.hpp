#pragma once
// The beat-check session the page drives: one Mixxx playlist with the user's pending grid
// changes, click previews, approvals, and one background worker at a time (drift scan, tempo
// lock, cue repair). Bridge calls may overlap and workers run beside them: one mutex guards the
// track records and the busy record, held only to copy or write fields, never across an engine
// call. Workers and renders keep the session they started on alive, so closing the session
// under them is safe; the destructor stops the scan and joins every thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "djcore/beats/cues.hpp"
#include "korvel/beatcheck/drift_seam.hpp"
#include "korvel/beatcheck/session_track.hpp"
#include "korvel/beatcheck/thread_bag.hpp"

namespace korvel {

class BeatCheck {
  public:
    using Json = nlohmann::json;

    struct Deps {
        std::function<void(const std::string& kind, const Json& payload)> emit;
        std::function<bool(const std::filesystem::path&)> play;  // false: no player started
        std::function<void()> stop_playing;
        std::function<void(const std::string&)> log;  // the job runner's log
        std::function<djcore::beats::LoopMode()> loop_mode;
        DriftSeam drift;
    };

    explicit BeatCheck(Deps deps);
    ~BeatCheck();
    BeatCheck(const BeatCheck&) = delete;
    BeatCheck& operator=(const BeatCheck&) = delete;

    Json open(const std::string& playlist);
    Json close();
    Json state();
    Json adjust(const std::string& loc, std::optional<double> shift, std::optional<double> tempo,
                std::optional<int> section);
    Json preview(const std::string& loc);
    Json stop_preview();
    Json ok(const std::string& loc);
    Json unok(const std::string& loc);
    Json drift_scan(const std::vector<std::string>& locs, bool force);
    Json stop_scan();
    Json warp(const std::string& loc, bool force);
    Json cue_check(const std::vector<std::string>& locs);
    Json recue(const std::vector<std::string>& locs);

  private:
    struct Session {
        std::string playlist;
        std::filesystem::path tmp;
        std::vector<SessionTrack> tracks;
    };
    using SessionPtr = std::shared_ptr<Session>;
    struct Busy {
        std::string what;
        std::optional<std::string> loc;
        std::string pos;
    };

    // Under mutex_: the open session, or null.
    SessionPtr session();
    // A copy of the track at `loc` and its index, taken under the lock.
    std::optional<std::pair<SessionPtr, std::size_t>> find(const std::string& loc);
    SessionTrack copy_of(const SessionPtr& s, std::size_t i);
    Json public_of(const SessionPtr& s, std::size_t i);
    // Reloads grid and marks of the track from Mixxx and its cue alignment.
    void reload(const SessionPtr& s, std::size_t i);

    Json busy_json_locked() const;
    // Sets (or clears, with nothing) the busy record and pushes it.
    void set_busy(std::optional<Busy> busy);
    void set_busy_pos(const std::string& pos);
    // Claims the one worker slot; false (and the busy record into `answer`) when taken.
    bool claim(Busy busy, Json& answer);

    void render(SessionPtr s, SessionTrack t, std::uint64_t token);
    void drift_worker(SessionPtr s, std::vector<std::size_t> todo);
    void warp_worker(SessionPtr s, std::size_t i, bool force);
    void recue_worker(SessionPtr s, std::vector<std::size_t> todo);
    void journal_verify(const SessionTrack& before, const SessionTrack& after);

    Deps deps_;
    std::mutex mutex_;  // session_, busy_ and every field of the session's tracks
    SessionPtr session_;
    std::optional<Busy> busy_;
    std::atomic<bool> stop_scan_{false};
    std::mutex preview_mutex_;  // makes "is this render current" and "play it" one step
    std::atomic<std::uint64_t> token_{0};
    ThreadBag threads_;  // last: joined first
};

}  // namespace korvel
