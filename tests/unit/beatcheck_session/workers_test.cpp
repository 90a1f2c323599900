// The session's background workers with a tempo-lock module the test supplies: one at a time,
// a drift scan that stops after its current track, and a close under a running worker.

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "djcore/process/active_procs.hpp"
#include "unit/beatcheck_session/session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using korvel::BeatCheck;
using korvel::DriftSeam;
using korvel_test::beatcheck::SessionTest;

// Holds a worker inside the tempo-lock module until the test lets it go.
class Gate {
  public:
    // Each call bumps `waiting_` and wakes `wait_for_worker`, then blocks until `open()` sets
    // `open_`. Since `open_` is never reset, every call after `open()` passes straight through, so
    // later scans in the same test run unhindered.
    void wait() {
        std::unique_lock lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // Returns once at least `n` callers have reached `wait()`, or after 20 seconds. The timeout
    // returns silently, so a worker that never arrives shows up only as failed expectations later.
    void wait_for_worker(int n = 1) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= n; });
    }
    // `open_` is set under the same mutex the waiters use, so a waiter cannot check the predicate,
    // miss the change and then sleep forever.
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    // Counts every call to `wait()`, including calls made after the gate opened.
    int waiting_ = 0;
    bool open_ = false;
};

class Workers : public SessionTest {
  protected:
    Workers() : program_("KORVEL_GRID_PROGRAM", (home() / "bin" / "korvel_grid").string()) {
        // The analyzer counts as installed; cue placement "succeeds" without writing.
        korvel_test::write_script(home() / "bin" / "korvel_grid", "exit 0");
        // A Stop in an earlier test of this process must not kill the analyzer's runs here.
        djcore::process::allow_active_procs();
        // The order of these three tracks is the playlist order, so `opened["tracks"][0]` is `a`
        // and a scan of all three reports positions out of 3.
        a = add_track("a.mp3");
        b = add_track("b.mp3");
        c = add_track("c.mp3");
    }

    // Every callback captures `this`, so the returned `DriftSeam` must not outlive the fixture. A
    // test that wants a different stored result must change `stored` before building its
    // `BeatCheck`.
    DriftSeam seam() {
        DriftSeam s;
        // The same `stored` value is returned for every path, so all tracks share one stored drift
        // evaluation.
        s.load_drift_eval = [this](const fs::path&) -> std::optional<DriftSeam::Result> {
            return stored;
        };
        s.flush_drift_comments = [](const djcore::LogFn&) { return 0; };
        // A hint appears only when the fresh tempo is exactly twice the grid tempo. For example,
        // grid 120 and fresh 240 give "grid octave? analyzer says 240"; `int()` truncates the
        // printed number.
        s.drift_octave_hint = [](double grid, double fresh) -> std::optional<std::string> {
            if (fresh == grid * 2)
                return "grid octave? analyzer says " + std::to_string(int(fresh));
            return std::nullopt;
        };
        // The evaluation blocks in the gate before recording anything, so `scanned` lists only
        // tracks whose evaluation got past the gate. Its fixed result carries the 37.4 and 240.0
        // that the first test sees as "wobble 37ms" and as the octave hint.
        s.warp_evaluate_one = [this](const fs::path& p,
                                     const djcore::LogFn&) -> std::optional<DriftSeam::Result> {
            gate.wait();
            std::lock_guard lock(m_);
            scanned.push_back(p.filename().string());
            return DriftSeam::Result{0.25, 37.4, 240.0, true, "drifts"};
        };
        // Only the file name is kept, so the test can check that exactly the evaluated tracks were
        // stored.
        s.store_drift_eval = [this](const fs::path& p, const DriftSeam::Result&,
                                    const djcore::LogFn&) {
            std::lock_guard lock(m_);
            stored_for.push_back(p.filename().string());
        };
        // Holding the tempo lock in the gate lets the close test call `close()` while a worker is
        // still running. It reports success once released.
        s.warp_track_one = [this](const fs::path&, const djcore::LogFn&, djcore::beats::LoopMode,
                                  bool) {
            gate.wait();
            return true;
        };
        s.warp_available = [] { return true; };
        return s;
    }

    std::string a, b, c;
    Gate gate;
    // The default stored evaluation; the close test expects its drift of 0.1 on the track event
    // sent after the tempo lock.
    std::optional<DriftSeam::Result> stored = DriftSeam::Result{0.1, 4.0, 120.0, false, "al strak"};
    // Guards `scanned` and `stored_for`, which worker threads write and the test reads after
    // `bc_scan_done`.
    std::mutex m_;
    std::vector<std::string> scanned, stored_for;

  private:
    korvel_test::ScopedEnv program_;
};

TEST_F(Workers, DriftScanRefusesOthersAndStopsAfterItsCurrentTrack) {
    stored.reset();  // nothing scanned yet
    BeatCheck bc(deps(seam()));
    bc.open("Friday");
    // "/elsewhere.mp3" is not in the playlist, so only 3 of the 4 locations are started.
    EXPECT_EQ(bc.drift_scan({a, b, c, "/elsewhere.mp3"}, false), (Json{{"started", 3}}));
    gate.wait_for_worker();
    // While the scan holds the worker, tempo lock, cue repair and a second scan all return this
    // same busy record instead of starting.
    const Json busy = {{"what", "drift"}, {"loc", nullptr}, {"pos", "1/3"}};
    EXPECT_EQ(bc.warp(a, false), (Json{{"busy", busy}}));
    EXPECT_EQ(bc.recue({a}), (Json{{"busy", busy}}));
    EXPECT_EQ(bc.drift_scan({a}, true), (Json{{"busy", busy}}));
    // Stopping only asks the worker to stop: the state reads "stopping" until the gated track
    // finishes.
    EXPECT_EQ(bc.stop_scan(), true);
    EXPECT_EQ(bc.state()["busy"]["pos"], "stopping");
    gate.open();
    ASSERT_TRUE(events.wait_for("bc_scan_done"));
    // Only a.mp3 was evaluated, because the stop was seen before b.mp3 began.
    EXPECT_EQ(scanned, std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(stored_for, std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(events.of("bc_scan_done")[0], (Json{{"warpable", 1}}));
    ASSERT_EQ(events.count("bc_track"), 1u);
    const Json t = events.of("bc_track")[0];
    EXPECT_EQ(t["drift_label"], "wobble 37ms · drift 0.2%");
    EXPECT_EQ(t["octave_hint"], "grid octave? analyzer says 240");
    EXPECT_EQ(t["warpable"], true);
    EXPECT_TRUE(bc.state()["busy"].is_null());
    const auto log = session_log();
    EXPECT_TRUE(std::find(log.begin(), log.end(),
                          "Drift scan interrupted at 1/3 — the rest follows at the next beat check "
                          "or ⟲ Drift scan.") != log.end());
    EXPECT_EQ(log.back(), "Drift scan done — 1 track(s) can be tempo-locked.");
    // The busy record went 0/3, 1/3, stopping, then away.
    std::vector<Json> pos;
    for (const auto& e : events.of("bc_busy")) pos.push_back(e.is_null() ? e : e["pos"]);
    EXPECT_EQ(pos, (std::vector<Json>{"0/3", "1/3", "stopping", nullptr}));

    // Unforced: only tracks without a drift value; forced: all but tempo-locked ones.
    EXPECT_EQ(bc.drift_scan({a}, false), (Json{{"none", true}}));
    // The gate is already open, so this forced scan runs to the end. The count of 2 waits for the
    // second `bc_scan_done` event.
    EXPECT_EQ(bc.drift_scan({a, b}, true), (Json{{"started", 2}}));
    ASSERT_TRUE(events.wait_for("bc_scan_done", 2));
}

// A stored result with no wobble and no analyzer tempo gives a label of only "drift 0.4%". Per the
// test name, the forced scan then finds every track tempo-locked and starts nothing.
TEST_F(Workers, ReadStoredDriftAndAForcedScanSkipsTempoLockedTracks) {
    stored = DriftSeam::Result{0.4, std::nullopt, std::nullopt, false, "strakgetrokken"};
    BeatCheck bc(deps(seam()));
    const Json opened = bc.open("Friday");
    EXPECT_EQ(opened["tracks"][0]["drift_label"], "drift 0.4%");
    EXPECT_EQ(opened["tracks"][0]["warp_reason"], "strakgetrokken");
    EXPECT_EQ(bc.drift_scan({a, b}, true), (Json{{"none", true}}));
}

// A location not in the session errors before any worker starts. `close()` empties the state at
// once, yet the released worker still finishes and sends its done event and track event.
TEST_F(Workers, CloseDuringATempoLockLeavesTheWorkerSafe) {
    BeatCheck bc(deps(seam()));
    bc.open("Friday");
    EXPECT_EQ(bc.warp("/elsewhere.mp3", false), (Json{{"error", "Track not found."}}));
    EXPECT_EQ(bc.warp(b, false), (Json{{"started", true}}));
    gate.wait_for_worker();
    EXPECT_EQ(bc.close(), true);
    EXPECT_EQ(bc.state()["tracks"], Json::array());
    gate.open();
    ASSERT_TRUE(events.wait_for("bc_action_done"));
    EXPECT_EQ(events.of("bc_action_done")[0],
              (Json{{"what", "warp"}, {"loc", b}, {"ok", true}, {"error", nullptr}}));
    const Json t = events.of("bc_track").back();
    EXPECT_EQ(t["warp_reason"], "strakgetrokken");
    EXPECT_EQ(t["verified"], false);
    EXPECT_EQ(t["drift"], 0.1);
    const auto log = session_log();
    EXPECT_TRUE(std::find(log.begin(), log.end(), "Tempo-locked: b — approve the “1” with ✓ OK.") !=
                log.end());
}

// A cue repair with no known location is refused. For `c` it runs the script that exits 0, so 1 of
// 1 counts as fixed. Once Mixxx runs, both workers refuse with "mixxx".
TEST_F(Workers, CueRepairCountsAndNamesItsTrack) {
    BeatCheck bc(deps(seam()));
    bc.open("Friday");
    EXPECT_EQ(bc.recue({"/elsewhere.mp3"}), (Json{{"error", "Nothing to do."}}));
    EXPECT_EQ(bc.recue({c}), (Json{{"started", 1}}));
    ASSERT_TRUE(events.wait_for("bc_action_done"));
    EXPECT_EQ(events.of("bc_busy")[0], (Json{{"what", "recue"}, {"loc", c}, {"pos", "0/1"}}));
    EXPECT_EQ(events.of("bc_action_done")[0],
              (Json{{"what", "recue"}, {"ok", 1}, {"total", 1}, {"error", nullptr}}));
    EXPECT_EQ(session_log().back(), "Cues fixed: 1/1.");
    start_mixxx();
    EXPECT_EQ(bc.recue({c}), (Json{{"error", "mixxx"}}));
    EXPECT_EQ(bc.warp(c, false), (Json{{"error", "mixxx"}}));
}

// `deps()` without a seam: tracks carry a null drift, and scan and tempo lock both return the same
// unavailable error.
TEST_F(Workers, WithoutTheModuleDriftAndTempoLockSaySo) {
    BeatCheck bc(deps());
    const Json opened = bc.open("Friday");
    EXPECT_TRUE(opened["tracks"][0]["drift"].is_null());
    const Json missing = {
        {"error", "Drift scan and tempo lock are not available in this build yet."}};
    EXPECT_EQ(bc.drift_scan({a}, false), missing);
    EXPECT_EQ(bc.warp(a, false), missing);
}

}  // namespace
