// Stem files and club edits: atoms only, so the five streams survive every edit.

#include <gtest/gtest.h>

#include "djcore/tags/tags.hpp"
#include "support/temp_home.hpp"
#include "unit/tags/tag_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::tags;
using korvel_test::TempDir;
using namespace korvel_test::tags;
using nlohmann::json;

// The log callback appends to log_, so a test can count and inspect the lines the code under test
// reports.
class TagsStems : public ::testing::Test {
  protected:
    TempDir dir_;
    std::vector<std::string> log_;
    djcore::LogFn log = [this](const std::string& line) { log_.push_back(line); };
};

TEST_F(TagsStems, SourceIdentityAndClubTagsReachTheAtoms) {
    const fs::path src = dir_.path() / "128 - 8A - Artist - Title.mp3";
    make_audio(src, {"-metadata", "album=LP"});
    _tag_title_artist(src, "Artist", "Title");
    _apply_tags(src, [](TagLib::ID3v2::Tag& t) {
        // The source's 127.5 must appear as 128 in the stem's tmpo atom after half-to-even
        // rounding.
        set_id3_text(t, id3::BPM, "127.5");
        set_id3_text(t, id3::KEY, "Am");
        set_id3_text(t, "TXXX:CAMELOT", "8A");
    });
    const std::string png = make_png(dir_.path());
    // The MIME type is uppercase on purpose; the stem must still receive a PNG cover.
    ASSERT_TRUE(_embed_cover_one(src, png, "image/PNG"));

    const fs::path stem = dir_.path() / "stems" / "128 - 8A - Artist - Title.stem.mp4";
    fs::create_directories(stem.parent_path());
    make_stem(stem);
    // Copying to the stem writes MP4 atoms only. The five-stream check below confirms the audio
    // layout is unchanged.
    copy_tags_to_stem(stem, src, log);

    const json items = dump(stem)["items"];
    EXPECT_EQ(items["\u00A9nam"], json({"Title"}));
    EXPECT_EQ(items["\u00A9ART"], json({"Artist"}));
    EXPECT_EQ(items["\u00A9alb"], json({"LP"}));
    EXPECT_EQ(items["\u00A9cmt"], json({"8A - Am"})) << "no comment: Camelot code and key";
    EXPECT_EQ(items["tmpo"], json({128}));
    EXPECT_EQ(items["----:com.apple.iTunes:initialkey"].at(0)["text"], "Am");
    // The source's Camelot frame reaches the stem only through the comment; no CAMELOT freeform
    // atom is created.
    EXPECT_FALSE(items.contains("----:com.apple.iTunes:CAMELOT"));
    EXPECT_EQ(items["covr"].at(0)["cover"], 14) << "a PNG MIME type in any case gives PNG";
    EXPECT_EQ(audio_stream_count(stem), 5);
    EXPECT_TRUE(decodes(stem));

    // The club edit gets the stem's atoms (the Camelot code too, when the stem has one).
    _apply_tags(stem, {}, [](TagLib::MP4::Tag& t) { set_mp4_text(t, mp4::CAMELOT, "8A"); });
    const fs::path club = _club_file_for(stem);
    fs::create_directories(club.parent_path());
    make_stem(club);
    _copy_club_tags(stem, club, log);
    // The copy runs twice so the comparison also covers repeat runs, not just the first.
    _copy_club_tags(stem, club, log);

    const json club_items = dump(club)["items"];
    EXPECT_EQ(club_items["\u00A9nam"], json({"Title (club)"}));
    for (const char* key : {"\u00A9ART", "\u00A9alb", "\u00A9cmt", "tmpo", "covr",
                            "----:com.apple.iTunes:initialkey", "----:com.apple.iTunes:CAMELOT"}) {
        // items was dumped before the Camelot atom was added, so any key missing there is taken
        // from a fresh dump of the stem.
        EXPECT_EQ(club_items[key], items.contains(key) ? items[key] : dump(stem)["items"][key])
            << key;
    }
    EXPECT_EQ(audio_stream_count(club), 5);
    EXPECT_TRUE(decodes(club));
    EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(TagsStems, RepeatedClubRunsDoNotStackTheSuffix) {
    const fs::path stem = dir_.path() / "stems" / "X.stem.mp4";
    fs::create_directories(stem.parent_path());
    make_stem(stem);  // no title of its own
    const fs::path club = _club_file_for(stem);
    fs::create_directories(club.parent_path());
    make_stem(club);
    // The stem has no title and the club already has "X". Two runs must end at "X (club)", with
    // the suffix added once, not stacked.
    _apply_tags(club, {}, [](TagLib::MP4::Tag& t) { set_mp4_text(t, mp4::TITLE, "X"); });

    _copy_club_tags(stem, club, log);
    _copy_club_tags(stem, club, log);
    EXPECT_EQ(dump(club)["items"]["\u00A9nam"], json({"X (club)"}));
    EXPECT_EQ(audio_stream_count(club), 5);
}

TEST_F(TagsStems, UnreadableFilesAreLoggedNotThrown) {
    const fs::path src = dir_.path() / "a.mp3";
    make_audio(src);
    const fs::path not_mp4 = dir_.path() / "x.stem.mp4";
    korvel_test::write_text(not_mp4, "garbage");

    // Neither call may throw for a file that is not MP4. Each adds exactly one log line with its
    // own prefix, and the bad file keeps its bytes.
    EXPECT_NO_THROW(copy_tags_to_stem(not_mp4, src, log));
    EXPECT_NO_THROW(_copy_club_tags(not_mp4, dir_.path() / "club.stem.mp4", log));
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0].rfind("  skipping metadata (x.stem.mp4): ", 0), 0u) << log_[0];
    EXPECT_EQ(log_[1].rfind("  club tags could not be written: ", 0), 0u) << log_[1];
    EXPECT_EQ(file_bytes(not_mp4), "garbage");
}

}  // namespace
