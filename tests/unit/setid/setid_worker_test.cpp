// The real recognition worker in an environment built by ensure_setid_env from a local package
// index that serves a stand-in of the Shazam client package.

#include <gtest/gtest.h>

#include "djcore/process/process.hpp"
#include "djcore/setid/set_scan.hpp"
#include "support/local_pip_index.hpp"
#include "support/temp_home.hpp"

using namespace djcore::setid;
namespace fs = std::filesystem;
using korvel_test::ScopedEnv;

namespace {

const fs::path STANDIN = fs::path(KORVEL_SOURCE_DIR) / "tests/fixtures/setid/standin_shazamio.py";

class SetidWorker : public korvel_test::TempHomeTest {
  protected:
    // A package index on 127.0.0.1 that has the stand-in only when `with_package`.
    void serve_index(bool with_package) {
        if (with_package) {
            index.add_wheel("shazamio", "0.8.0",
                            {{"shazamio/__init__.py", korvel_test::read_text(STANDIN)}});
        }
        index.start();
    }
    korvel_test::LocalPipIndex index;
    std::vector<std::string> log;
    djcore::LogFn keep = [this](const std::string& m) { log.push_back(m); };
};

}  // namespace

TEST_F(SetidWorker, ScansFragmentsAndTriesVariantsOnlyAfterAMiss) {
    serve_index(true);
    const fs::path calls = home() / "calls.txt";
    ScopedEnv call_log("STANDIN_SHAZAM_LOG", calls.string());
    // One minute each of song A, song B and a tone heard only 6 % slower (song C).
    const fs::path mix = home() / "mix.wav";
    ASSERT_EQ(djcore::process::_run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=f=440:d=60", "-f", "lavfi", "-i", "sine=f=660:d=60",
                                     "-f", "lavfi", "-i", "sine=f=1000:d=60", "-filter_complex",
                                     "concat=n=3:v=0:a=1", mix.string()})
                  .returncode,
              0);

    const auto hits = scan_set(mix, 180.0, keep, {.variants = "hp150,r0.94"});
    ASSERT_TRUE(ensure_setid_env(keep));
    EXPECT_NE(std::find(log.begin(), log.end(), "  6 fragmenten"), log.end());
    ASSERT_EQ(hits.size(), 6u);
    const char* keys[] = {"A1", "A1", "B2", "B2", "C3", "C3"};
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].t, 30.0 * i);
        EXPECT_TRUE(hits[i].ok);
        EXPECT_EQ(hits[i].key, keys[i]);
        EXPECT_EQ(hits[i].variant, i >= 4 ? std::optional<std::string>("r0.94") : std::nullopt);
    }
    const HitRecord& a = hits[0];
    EXPECT_EQ(a.title, "Song A");
    EXPECT_EQ(a.artist, "Artist A");
    EXPECT_EQ(a.offset, 12.5);
    EXPECT_EQ(a.isrc, "ISRCA1");
    EXPECT_EQ(a.album, "Album A1");
    EXPECT_EQ(a.label, "Label A1");
    EXPECT_EQ(a.year, "2020");
    EXPECT_EQ(a.cover, "https://images.example/A1.jpg");
    // Four plain hits, then plain, hp150 and r0.94 for each of the last two fragments.
    const std::string heard = korvel_test::read_text(calls);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), '\n'), 10);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Set-herkenner geïnstalleerd."), 1);
}

TEST_F(SetidWorker, EmptyIndexFailsTheInstall) {
    serve_index(false);
    EXPECT_FALSE(ensure_setid_env(keep));
    EXPECT_NE(std::find(log.begin(), log.end(), "Installatie van shazamio mislukte."), log.end());
    EXPECT_FALSE(setid_python());  // nothing half-built is left to be found next time
    try {
        scan_set(home() / "mix.wav", 60.0, keep);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Set-herkenner niet beschikbaar.");
    }
}
