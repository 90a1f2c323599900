// sf_add through the operation table: a refused start keeps the finder's scan and ticks, a
// started one closes the finder and runs the originals flow.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../download/fake_ytdlp.hpp"
#include "djcore/process/process.hpp"
#include "korvel/app/api.hpp"
#include "support/event_recorder.hpp"
#include "support/fake_sample_services.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Fixture for the originals finder through Api::call. It holds a set folder with one tagged track
// and fake sample services that list one sampled song for it, and records the Api's events.
class OriginalsBridge : public korvel_test::TempHomeTest {
  protected:
    OriginalsBridge() {
        fs::create_directories(set_);
        korvel_test::make_tagged_tone(set_ / "01.mp3", "Artist", "Track");
        // The fake lookup for "Artist Track" reports that it samples "Old Song" by "Old Band".
        services_.genius_song(
            "Artist Track", 3,
            {{{"relationship_type", "samples"},
              {"songs", {{{"primary_artist", {{"name", "Old Band"}}}, {"title", "Old Song"}}}}}});
        api_.attach([this](const std::string& event) {
            const Json e = Json::parse(event);
            events_.sink()(e["kind"], e["payload"]);
        });
    }
    // Calls the operation table directly, without HTTP.
    Json call(const std::string& op, const Json& args) { return api_.call(op, args); }

    korvel_test::FakeSampleServices services_;
    korvel_test::EventRecorder events_;
    fs::path set_ = home() / "Sets/Friday";
    // Declared last, so the Api is destroyed before the recorder and services it uses.
    korvel::Api api_{korvel::Core{}};
};

TEST_F(OriginalsBridge, ARefusedStartKeepsTheFinderAndAStartedOneClosesIt) {
    korvel_test::FakeYtdlp yt;
    // The fake yt-dlp answers any search with this one tab-separated YouTube row.
    yt.youtube("v1\tSome Channel\t\t\thttps://yt/v1\tSome upload\n");
    call("sf_open", Json::array({set_.string(), 5}));
    ASSERT_TRUE(events_.wait_for("sf_done"));
    // The key names the first original found for 01.mp3.
    const std::string key = (set_ / "01.mp3").string() + "|0";
    const Json ticked = Json::array({Json::array({key}), "Diggers", false});

    std::atomic<bool> release{false};
    // This job holds the runner busy until release is set, so the next sf_add must be refused.
    ASSERT_TRUE(api_.job().spawn([&](korvel::JobRunner& job) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        job.done(nullptr);
    }));
    EXPECT_EQ(call("sf_add", ticked), Json({{"started", false}}));
    release = true;
    api_.job().wait_idle();

    // This start succeeds with the same ticks, which shows the refused start kept the finder's
    // scan.
    EXPECT_EQ(call("sf_add", ticked), Json({{"started", true}}));
    // Two "done" events are awaited: the blocking job's and the originals flow's.
    ASSERT_TRUE(events_.wait_for("done", 2, std::chrono::seconds(120)));
    api_.job().wait_idle();
    // The flow builds a set named after the given name "Diggers".
    EXPECT_EQ(events_.of("done").back()["result"], (home() / "Music/Korvel DJ/Diggers").string());
    // The started flow closed the finder, so the same key is now unknown.
    EXPECT_EQ(call("sf_add", ticked), Json({{"error", "Tick at least one original to add."}}));
}

}  // namespace
