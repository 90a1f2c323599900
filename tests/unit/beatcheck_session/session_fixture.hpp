#pragma once
// A beat-check session over a playlist of a real Mixxx database copy, with test stand-ins for
// the page (events), the player and the runner's log.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "djcore/beats/beats.hpp"
#include "korvel/beatcheck/beat_check.hpp"
#include "support/event_recorder.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"

namespace korvel_test::beatcheck {

class SessionTest : public mixxx::MixxxTest {
  protected:
    SessionTest();

    // A 30-s tone in the set folder, in the playlist with a 120 bpm grid whose "1" is at 1 s;
    // gives its location.
    std::string add_track(const std::string& name, double bpm = 120.0,
                          std::int64_t first_frame = 44100);
    std::int64_t id_of(const std::string& location) const;

    korvel::BeatCheck::Deps deps(korvel::DriftSeam seam = {});
    std::vector<std::string> session_log() const;
    std::vector<std::string> played() const;

    korvel_test::EventRecorder events;
    std::atomic<bool> player_present{true};
    std::filesystem::path set_dir;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::string> played_;
    std::int64_t playlist_ = 0;
    std::int64_t position_ = 0;
    korvel_test::ScopedEnv tmpdir_;
};

}  // namespace korvel_test::beatcheck
