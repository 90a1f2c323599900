/*
 * Checks how a track's artist and title are found. meta_from_name splits a file stem on " - ",
 * dropping a leading number and a valid Camelot key code. track_meta falls back to that split only
 * when the file cannot be read as audio. track_label prefers the tags and shows the bare file name
 * when there is no title.
 */
#include <gtest/gtest.h>

#include "korvel/samplefinder/track_meta.hpp"
#include "support/temp_home.hpp"

using korvel::TrackMeta;

TEST(SampleTrackMeta, FileNamesLoseTheirOrderAndKeyPrefixes) {
    struct Case {
        const char* stem;
        const char* artist;
        const char* title;
    };
    // The fourth case shows that only a real key code is stripped: 13A lies outside the 1 to 12
    // wheel, so it stays as the artist while the leading 128 is still dropped.
    for (const Case c : {
             Case{"128 - 8a - Artist - Title", "Artist", "Title"},
             Case{"124 - 12B - Artist - Title - Remix", "Artist", "Title - Remix"},
             Case{"03 - Artist - Title", "Artist", "Title"},
             Case{"128 - 13A - Title", "13A", "Title"},  // 13A is no Camelot code
             Case{"Just A Title", "", "Just A Title"},
         }) {
        const TrackMeta meta = korvel::meta_from_name(c.stem);
        EXPECT_EQ(meta.artist, c.artist) << c.stem;
        EXPECT_EQ(meta.title, c.title) << c.stem;
    }
}

TEST(SampleTrackMeta, OnlyAnUnreadableFileIsNamedByItsFileName) {
    korvel_test::TempDir dir;
    const auto broken = dir.path() / "128 - 8a - Artist - Title.mp3";
    korvel_test::write_text(broken, "not audio at all");
    const TrackMeta from_name = korvel::track_meta(broken);
    EXPECT_EQ(from_name.artist, "Artist");
    EXPECT_EQ(from_name.title, "Title");

    const auto untagged = dir.path() / "05 - Someone - Something.mp3";
    // make_tone writes a real tone, so the file decodes but carries no tags, and the file-name
    // fallback must not apply.
    korvel_test::make_tone(untagged, 0.5);
    const TrackMeta empty = korvel::track_meta(untagged);
    EXPECT_EQ(empty.title, "") << "a readable file without tags has no title";
    EXPECT_EQ(korvel::track_label(empty, untagged), "05 - Someone - Something.mp3");
    EXPECT_EQ(korvel::track_label({"", "Solo"}, untagged), "Solo");
    // With both fields set, the label joins artist and title with an en dash.
    EXPECT_EQ(korvel::track_label({"A", "B"}, untagged), "A \u2013 B");
}
