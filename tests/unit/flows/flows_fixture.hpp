#pragma once
// The flows' test fixture: a temporary home with an empty Mixxx library, a job runner whose
// events are recorded, and a way to run one flow as a job and read what it said.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "djcore/net/http.hpp"
#include "djcore/process/process.hpp"
#include "korvel/constants.hpp"
#include "korvel/core/core.hpp"
#include "korvel/flows/flows.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_home.hpp"

namespace korvel_test {

// A kick drum at `bpm` over a quiet tone: enough for tempo, key and loudness to find something.
inline void drums(const std::filesystem::path& out, int bpm, int seconds = 12) {
    const std::string p = "60/" + std::to_string(bpm);
    const auto r = djcore::process::_run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='0.8*sin(2*PI*55*mod(t," + p + "))*exp(-mod(t," + p +
             ")*18)+0.1*sin(2*PI*440*t)':s=44100:d=" + std::to_string(seconds),
         "-ac", "2", out.string()});
    ASSERT_EQ(r.returncode, 0) << r.err;
}

}  // namespace korvel_test

class FlowsTest : public korvel_test::TempHomeTest {
  protected:
    FlowsTest() {
        std::filesystem::create_directories(home() / ".mixxx");
        std::filesystem::copy_file(
            std::filesystem::path(KORVEL_SHARED_FIXTURES) / "mixxx/mixxxdb-2.3.3-empty.sqlite",
            home() / ".mixxx/mixxxdb.sqlite");
        // Nothing may leave the machine: the cover look-up meets a refusing host map.
        djcore::net::set_host_map({}, true);
    }
    ~FlowsTest() override { djcore::net::set_host_map({}, false); }
    std::filesystem::path set(const std::string& name) const {
        return home() / "Music/Korvel DJ" / name;
    }
    void all_steps(bool on) {
        korvel::OrderedJson changes = korvel::OrderedJson::object();
        for (const char* k : korvel::STEP_KEYS) changes[k] = on;
        settings.update(changes);
    }
    // Runs `body` as a job and waits for its one "done".
    nlohmann::json run(const std::function<void(korvel::Flows&)>& body) {
        return run_on(flows, body);
    }
    nlohmann::json run_on(korvel::Flows& on, const std::function<void(korvel::Flows&)>& body) {
        const std::size_t before = events.count("done");
        runner.spawn([&](korvel::JobRunner&) { body(on); });
        EXPECT_TRUE(events.wait_for("done", before + 1, std::chrono::seconds(120)));
        runner.wait_idle();
        return events.of("done").back();
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& l : events.of("log")) out.push_back(l.get<std::string>());
        return out;
    }
    bool logged(const std::string& line) const {
        const auto l = logs();
        return std::find(l.begin(), l.end(), line) != l.end();
    }

    korvel_test::EventRecorder events;
    korvel::Settings settings;
    korvel::JobRunner runner{events.sink()};
    korvel::Core none;
    korvel::Flows flows{runner, settings, none};
};
