// Identify a mix through the bridge, from start_setid to setid_download, with the recognizer's
// interpreter replaced by a script that speaks the worker's protocol.

#include <gtest/gtest.h>

#include "djcore/setid/set_scan.hpp"
#include "korvel/app/api.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_home.hpp"
#include "unit/download/fake_ytdlp.hpp"

using namespace korvel;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Fixture that records the Api's events and installs a script as the recognizer environment's
// python. The script prints a fragment-count line and then one JSON line per fragment: two hits on
// key "a", one on "b" and one unrecognised.
class SetidBridge : public korvel_test::TempHomeTest {
  protected:
    SetidBridge() {
        api.attach([this](const std::string& event) {
            const Json e = Json::parse(event);
            events.sink()(e["kind"].get<std::string>(), e["payload"]);
        });
        korvel_test::write_script(
            djcore::setid::SETID_VENV() / "bin/python",
            "echo '4 fragmenten'\n"
            "echo '{\"t\": 30, \"ok\": true, \"key\": \"a\", \"offset\": 30, \"artist\": \"Artist "
            "A\", \"title\": \"Song A\"}'\n"
            "echo '{\"t\": 0, \"ok\": true, \"key\": \"a\", \"offset\": 0, \"artist\": \"Artist "
            "A\", \"title\": \"Song A\"}'\n"
            "echo '{\"t\": 60, \"ok\": true, \"key\": \"b\", \"offset\": 0, \"artist\": \"Artist "
            "B\", \"title\": \"Song B\"}'\n"
            "echo '{\"t\": 90, \"ok\": false}'\n");
        // A 120-second tone serves as the mix; its file name becomes the set's name.
        korvel_test::make_tone(home() / "Friday mix.wav", 120.0);
    }
    Json call(const std::string& op, const Json& args) { return api.call(op, args); }
    // Allows up to 120 seconds for the n-th "done" event.
    void wait_done(std::size_t n) {
        ASSERT_TRUE(events.wait_for("done", n, std::chrono::seconds(120)));
    }

    korvel_test::EventRecorder events;
    Api api;
};

}  // namespace

TEST_F(SetidBridge, IdentifiedRowsBecomeATracklistAClipAndASet) {
    // Blank input throws ApiError. Before any scan, setid_state is null.
    EXPECT_THROW(call("start_setid", Json::array({"  "})), ApiError);
    EXPECT_EQ(call("setid_state", Json::array()), nullptr);

    ASSERT_EQ(call("start_setid", Json::array({(home() / "Friday mix.wav").string(),
                                               {{"thorough", false}, {"recognizer", "shazam"}}})),
              true);
    wait_done(1);
    const auto all = events.events();
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const auto& e) { return e.first == "setid_hit"; }),
        3);  // the fragment that was not recognised is no event
    const Json state = call("setid_state", Json::array());
    ASSERT_TRUE(state.is_object()) << state;
    EXPECT_EQ(state["name"], "Friday mix");
    // The two hits on key "a" merge into one item, so four fragments give two items.
    ASSERT_EQ(state["items"].size(), 2u) << state.dump(1);
    EXPECT_EQ(state["items"][0]["title"], "Song A");
    // Song A, with two hits, is rated "hoog"; Song B, with one, is rated "laag".
    EXPECT_EQ(state["items"][0]["confidence"], "hoog");
    EXPECT_EQ(state["items"][1]["confidence"], "laag");
    const std::string text = call("setid_tracklist", Json::array());
    // Times are mm:ss, and a low-confidence line ends with "(?)".
    EXPECT_NE(text.find("00:00  Artist A - Song A\n01:00  Artist B - Song B  (?)\n"),
              std::string::npos)
        << text;

    // The clip for item 1 must be larger than a bare 44-byte WAV header, so it holds audio.
    const auto clip = api.identified_set().preview(1);
    ASSERT_TRUE(clip);
    EXPECT_GT(fs::file_size(*clip), 44u);

    try {
        // An empty selection is a 400 refusal.
        call("setid_download", Json::array({Json::array(), nullptr}));
        FAIL();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code, 400);
    }
    korvel_test::FakeYtdlp yt;
    yt.youtube("a1\tArtist A - Topic\t\t\thttps://yt/a1\tSong A\n");
    // All options are off, so the download flow does no extra processing.
    call("set_settings", Json::array({{{"opt_bpm", false},
                                       {"opt_key", false},
                                       {"opt_master", false},
                                       {"opt_covers", false},
                                       {"opt_warp", false},
                                       {"opt_energy", false},
                                       {"opt_replaygain", false},
                                       {"opt_harm", false},
                                       {"opt_qc", false}}}));
    // Only item 0 is chosen. The search must name Artist A and Song A, and Song B is never
    // searched for.
    ASSERT_EQ(call("setid_download", Json::array({Json::array({0}), nullptr})), true);
    wait_done(2);
    const auto done = events.events();
    const auto last =
        std::find_if(done.rbegin(), done.rend(), [](const auto& e) { return e.first == "done"; });
    EXPECT_EQ(last->second["result"], (home() / "Music/Korvel DJ/Friday mix").string())
        << last->second;
    EXPECT_NE(yt.calls().find("Artist A Song A"), std::string::npos) << yt.calls();
    EXPECT_EQ(yt.calls().find("Song B"), std::string::npos);
}
