// The beat check behind the bridge: opened by set folder, re-attached by state, and closed with
// the window, which takes the session's temporary folder with it.

#include <gtest/gtest.h>

#include <thread>

#include "korvel/app/api.hpp"
#include "unit/beatcheck_session/session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using korvel_test::beatcheck::SessionTest;

// "beatcheck-" is the prefix of the session's temporary folder; any other entries in tmp are
// ignored.
std::vector<fs::path> session_folders(const fs::path& tmp) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().starts_with("beatcheck-")) out.push_back(e.path());
    return out;
}

TEST_F(SessionTest, ClosingTheWindowClosesTheSession) {
    korvel_test::TempDir bin;
    // A fake ffplay, placed first on PATH, stands in for the player and is still sleeping when the
    // window closes.
    korvel_test::write_script(bin.path() / "ffplay", "sleep 30");
    korvel_test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    const auto a = add_track("a.mp3");
    std::mutex m;
    std::vector<Json> previews;
    korvel::Api api{korvel::Core{}};
    // Events arrive on another thread, so previews is read and written only under m.
    api.attach([&](const std::string& event) {
        const Json e = Json::parse(event);
        std::lock_guard lock(m);
        if (e["kind"] == "bc_preview") previews.push_back(e["payload"]);
    });
    const Json opened = api.call("bc_open_folder", Json::array({set_dir.string()}));
    ASSERT_EQ(opened["playlist"], "Friday") << opened;
    EXPECT_EQ(api.call("bc_state", Json::array())["tracks"], opened["tracks"]);
    ASSERT_EQ(session_folders(home() / "tmp").size(), 1u);
    // After true, the test polls for up to 500 × 10 ms until both the loading and the playing
    // events have arrived.
    EXPECT_EQ(api.call("bc_preview", Json::array({a})), true);
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(m);
            if (previews.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(m);
        ASSERT_GE(previews.size(), 2u);
        EXPECT_EQ(previews[1], (Json{{"loc", a}, {"state", "playing"}}));
    }
    // on_close ends the session: its temporary folder is gone and bc_state reports no tracks.
    api.on_close();
    EXPECT_TRUE(session_folders(home() / "tmp").empty());
    EXPECT_EQ(api.call("bc_state", Json::array())["tracks"], Json::array());
}

}  // namespace
