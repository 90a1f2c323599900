// Club edits of a set in a Mixxx library copy: the built-in splitter makes and links the stems,
// the club worker (the shipped script on the system's Python) edits them, and the club playlist
// follows; a playlist's club edits and plain tracks are never edited again.

#include <gtest/gtest.h>

#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/process/process.hpp"
#include "djcore/stems/club.hpp"
#include "djcore/stems/separate.hpp"
#include "support/temp_home.hpp"
#include "unit/stems/stem_audio.hpp"

namespace {

namespace fs = std::filesystem;
namespace stems = djcore::stems;
namespace mixxxdb = djcore::mixxxdb;
using korvel_test::ScopedEnv;

std::string title_tag(const fs::path& f) {
    const auto r = djcore::process::_run({"ffprobe", "-v", "error", "-show_entries",
                                          "format_tags=title", "-of", "csv=p=0", f.string()});
    return r.out.substr(0, r.out.find('\n'));
}

class ClubInMixxx : public korvel_test::TempHomeTest {
  protected:
    ClubInMixxx()
        : res_env_("KORVEL_RESOURCE_DIR", res_.path().string()),
          cli_env_("KORVEL_CLI", std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel") {
        fs::create_directories(res_.path() / "workers");
        fs::copy_file(fs::path(KORVEL_SOURCE_DIR) / "workers/groove_worker.py",
                      res_.path() / "workers/groove_worker.py");
        fs::create_directories(home() / ".mixxx");
        fs::copy_file(fs::path(KORVEL_SHARED_FIXTURES) / "mixxx/mixxxdb-2.3.3-empty.sqlite",
                      home() / ".mixxx/mixxxdb.sqlite");
    }
    const djcore::LogFn log = [this](const std::string& l) { log_ += l + "\n"; };
    const djcore::ProgressFn progress = [](int, int) {};

    korvel_test::TempDir res_;
    ScopedEnv res_env_, cli_env_;
    std::string log_;
};

TEST_F(ClubInMixxx, SetEditsGetTheClubTitleAndPlaylistAndOnlyStemEntriesAreEdited) {
    const fs::path set = home() / "Music/Friday";
    fs::create_directories(set);
    korvel_test::make_tagged_tone(set / "124 - 9A - Artist - Title.mp3", "", "Title", 6);
    korvel_test::make_sine(set / "126 - 9A - Other - Song.mp3", 220, 6);
    ASSERT_TRUE(mixxxdb::add_to_mixxx(set, "Friday", log));
    stems::SplitOptions options;
    options.device = "cpu";
    ASSERT_EQ(stems::split_stems_dir(set, options, log, progress), 2) << log_;

    ASSERT_EQ(stems::make_club_dir(set, "Friday", log, progress), 2) << log_;
    const fs::path club = set / "club" / "124 - 9A - Artist - Title (club).stem.mp4";
    ASSERT_TRUE(fs::exists(club)) << log_;
    EXPECT_EQ(title_tag(club), "Title (club)");
    const auto in_club = mixxxdb::playlist_stem_files("Friday club", log);
    ASSERT_EQ(in_club.size(), 2u);
    EXPECT_EQ(in_club[0], club);

    // A playlist of club edits only has nothing to edit.
    EXPECT_EQ(stems::make_club_playlist("Friday club", log, progress), 0);
    EXPECT_NE(log_.find("No stems in this playlist — club edits skipped."), std::string::npos);

    // A plain track, one stem and one club edit: only the stem is edited.
    const fs::path other = home() / "Music/Other";
    fs::create_directories(other);
    korvel_test::make_sine(other / "Plain.mp3", 330, 3);
    const fs::path stem = set / "stems" / "126 - 9A - Other - Song.stem.mp4";
    ASSERT_TRUE(mixxxdb::add_to_mixxx(other, "Mixed", log, {stem, club}));
    fs::remove(set / "club" / "126 - 9A - Other - Song (club).stem.mp4");
    log_.clear();
    EXPECT_EQ(stems::make_club_playlist("Mixed", log, progress), 1) << log_;
    EXPECT_NE(log_.find("[1/1] club edit: 126 - 9A - Other - Song.stem.mp4"), std::string::npos)
        << log_;
    EXPECT_TRUE(fs::exists(set / "club" / "126 - 9A - Other - Song (club).stem.mp4"));
}

}  // namespace
