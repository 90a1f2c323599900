// The main chain with the real Deezer source: a token and a deemix environment make Deezer the
// first source, and the track arrives through the stand-in deemix.

#include <gtest/gtest.h>

#include "../deezer/fake_deezer.hpp"
#include "../download/fake_ytdlp.hpp"
#include "djcore/deezer/env.hpp"
#include "flows_fixture.hpp"
#include "korvel/core/deezer_module.hpp"

namespace fs = std::filesystem;

namespace {

class DeezerFlow : public FlowsTest {
  protected:
    // Runs after all members are built, so the token variable, the resource folder and the fake
    // deemix environment already exist when the Deezer source is created.
    DeezerFlow() { core.deezer = korvel::make_deezer_source({}); }

    korvel_test::ScopedEnv token{"DEEZER_ARL", "ARL-from-the-environment"};
    korvel_test::TempDir resources;
    // An empty resource folder stands in for the application's resources.
    korvel_test::ScopedEnv no_checkout{"KORVEL_RESOURCE_DIR", resources.path().string()};
    korvel_test::FakeDeezer dz{djcore::deezer::legacy_deezer_env()};
    // Any YouTube call would be recorded, which lets the test prove that none happened.
    korvel_test::FakeYtdlp yt;
    korvel::Core core;
    // These flows use this fixture's core, which holds the Deezer source, rather than the base's
    // empty one.
    korvel::Flows deezer_flows{runner, settings, core};
};

}  // namespace

TEST_F(DeezerFlow, WorkDownloadsFromDeezerFirst) {
    dz.answer({{"data",
                {{{"id", 1},
                  {"title", "Song"},
                  {"artist", {{"name", "Artist"}}},
                  {"link", "https://www.deezer.com/track/1"}}}}});
    all_steps(false);
    // With every step off and the match check off, only the download itself is exercised.
    settings.update(korvel::OrderedJson{{"source", "deezer"}, {"opt_qc", false}});
    const auto done = run_on(deezer_flows, [](korvel::Flows& f) {
        f.work("Artist - Song", std::nullopt, std::nullopt);
    });
    EXPECT_TRUE(logged("Source: Deezer (FLAC lossless), YouTube as fallback.\n"));
    EXPECT_TRUE(logged("\nDownloaded: 1 | already there: 0 | failed: 0"));
    ASSERT_TRUE(done["result"].is_string()) << done.dump();
    // The track lands in the result folder as an M4A named "Artist - Song".
    EXPECT_TRUE(fs::exists(fs::path(done["result"].get<std::string>()) / "Artist - Song.m4a"));
    EXPECT_EQ(yt.calls(), "");
}
