// `korvel local` with stems and club edits switched on and no ML environment: the built-in
// splitter makes the stems, the club worker edits them, and Mixxx gets both playlists.

#include <gtest/gtest.h>

#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/process/process.hpp"
#include "support/temp_home.hpp"
#include "unit/stems/stem_audio.hpp"

namespace {

namespace fs = std::filesystem;

// The fixture's home() is a temporary home directory, so Mixxx's database and the set folder are
// created under it.
class LocalStemsCli : public korvel_test::TempHomeTest {};

TEST_F(LocalStemsCli, ASetGetsStemsClubEditsAndBothPlaylists) {
    korvel_test::TempDir res, in;
    // The resource directory gets the workers but no .stems-venv, so the run has no ML environment
    // and has to use the built-in splitter.
    korvel_test::ScopedEnv no_checkout_env("KORVEL_RESOURCE_DIR", res.path().string());
    fs::copy(fs::path(KORVEL_SOURCE_DIR) / "workers", res.path() / "workers");
    fs::create_directories(home() / ".mixxx");
    // An empty Mixxx database, so the only playlists are the ones this run creates.
    fs::copy_file(fs::path(KORVEL_SHARED_FIXTURES) / "mixxx/mixxxdb-2.3.3-empty.sqlite",
                  home() / ".mixxx/mixxxdb.sqlite");
    korvel_test::make_sine(in.path() / "Artist - Title.mp3", 110, 6);
    korvel_test::make_sine(in.path() / "Other - Song.mp3", 220, 6);

    // Only stems and club edits are on; mastering, covers and export are turned off.
    const auto run = djcore::process::_run(
        {std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel", "local", in.path().string(),
         "--name", "Friday", "--set", "opt_stems=true", "--set", "opt_club=true", "--set",
         "opt_master=false", "--set", "opt_covers=false", "--set", "opt_export=false"});
    ASSERT_EQ(run.returncode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("built-in DSP splitter"), std::string::npos) << run.out;

    const auto quiet = [](const std::string&) {};
    // The set's playlist and its club playlist must each list the stem files of both input tracks.
    const auto stems = djcore::mixxxdb::playlist_stem_files("Friday", quiet);
    const auto club = djcore::mixxxdb::playlist_stem_files("Friday club", quiet);
    ASSERT_EQ(stems.size(), 2u) << run.out;
    ASSERT_EQ(club.size(), 2u) << run.out;
    // Stems go into a stems folder and club edits into a club folder under the named set, and each
    // club file ends in " (club).stem.mp4".
    const fs::path set = home() / "Music/Korvel DJ/Friday";
    for (const auto& s : stems) EXPECT_EQ(s.parent_path(), set / "stems");
    for (const auto& c : club) {
        EXPECT_EQ(c.parent_path(), set / "club");
        EXPECT_TRUE(c.filename().string().ends_with(" (club).stem.mp4")) << c;
    }
}

}  // namespace
