/*
 * Runs the whole local job with only the export step switched on and checks, through the logged
 * lines and a parsed traktor.nml, that all three export formats are produced for a one-track set.
 * The fixture gives each test a temporary home with an empty library database copied from the
 * shared fixtures. It calls set_host_map with an empty map and true on construction, and again
 * with false when it is destroyed.
 */
#include <gtest/gtest.h>

#include "djcore/net/http.hpp"
#include "korvel/constants.hpp"
#include "korvel/flows/flows.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_home.hpp"
#include "unit/dj_export/export_support.hpp"

using namespace korvel;
namespace fs = std::filesystem;

class ExportFlow : public korvel_test::TempHomeTest {
  protected:
    ExportFlow() {
        fs::create_directories(home() / ".mixxx");
        fs::copy_file(fs::path(KORVEL_SHARED_FIXTURES) / "mixxx/mixxxdb-2.3.3-empty.sqlite",
                      home() / ".mixxx/mixxxdb.sqlite");
        djcore::net::set_host_map({}, true);
    }
    ~ExportFlow() override { djcore::net::set_host_map({}, false); }

    // Members are built in declaration order, so events must come before runner (which takes its
    // sink) and runner, settings and core before flows.
    korvel_test::EventRecorder events;
    Settings settings;
    JobRunner runner{events.sink()};
    Core core = build_core();  // the build's own modules
    Flows flows{runner, settings, core};
};

TEST_F(ExportFlow, LocalSetWithExportOnWritesAllThreeExports) {
    korvel_test::TempDir in;
    korvel_test::make_tone(in.path() / "One & Two.mp3", 2.0);
    OrderedJson changes = OrderedJson::object();
    // Every flag in STEP_KEYS is cleared first and opt_export is set afterwards, so the job runs
    // with opt_export true and every other listed step false.
    for (const char* k : STEP_KEYS) changes[k] = false;
    changes["opt_export"] = true;
    settings.update(changes);

    runner.spawn([&](JobRunner&) { flows.work_local({in.path()}, "Export Night", std::nullopt); });
    // The wait allows up to 120 s for a single "done" event; wait_idle then lets the job thread
    // finish before the files are read.
    ASSERT_TRUE(events.wait_for("done", 1, std::chrono::seconds(120)));
    runner.wait_idle();

    const fs::path set = home() / "Music/Korvel DJ/Export Night";
    std::vector<std::string> logs;
    for (const auto& l : events.of("log")) logs.push_back(l.get<std::string>());
    // The rekordbox line must match exactly, including the full path of rekordbox.xml under the
    // set folder named after the job.
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "rekordbox-export: 1 tracks -> " + (set / "rekordbox.xml").string()),
              logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Serato export: 1 mp3s tagged"), logs.end());
    const auto doc = korvel_test::dj_export::parse_xml(set / "traktor.nml");
    // Child 1 of the root is the collection and its first entry is the only track; the title comes
    // from the file stem, and the parsed attribute reads back with a plain ampersand.
    EXPECT_EQ(korvel_test::dj_export::attr(doc["children"][1]["children"][0], "TITLE"),
              "One & Two");
}
