// Reading tempo and Camelot code back: from whichever container the file really is, from the
// order prefix when a tag was lost, halves rounded to even; and the names built from them.

#include <gtest/gtest.h>

#include "djcore/tags/tags.hpp"
#include "support/temp_home.hpp"
#include "unit/tags/tag_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::tags;
using korvel_test::TempDir;
using namespace korvel_test::tags;

// Each test gets its own temporary folder of fresh tone files. set_tbpm rewrites only the ID3
// tempo text, so each case overwrites the previous value in the same file.
class TagsReaders : public ::testing::Test {
  protected:
    fs::path audio(const std::string& name) {
        const fs::path p = dir_.path() / name;
        make_audio(p);
        return p;
    }
    void set_tbpm(const fs::path& p, const std::string& text) {
        _apply_tags(p, [&](TagLib::ID3v2::Tag& t) { set_id3_text(t, id3::BPM, text); });
    }
    TempDir dir_;
};

TEST_F(TagsReaders, TempoTextRoundsHalfToEven) {
    const fs::path mp3 = audio("t.mp3");
    // Halves round to the even neighbour: 127.5 gives 128 and 126.5 gives 126. Surrounding spaces
    // are ignored. Empty text, zero, words and hex forms give no tempo.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"127.5", 128},         {"126.5", 126},         {"128", 128},       {" 99.4 ", 99},
        {"fast", std::nullopt}, {"0x80", std::nullopt}, {"", std::nullopt}, {"0", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        set_tbpm(mp3, text);
        EXPECT_EQ(_read_bpm_cam_tags(mp3).bpm, want) << '"' << text << '"';
    }
}

TEST_F(TagsReaders, EveryFormIsTriedWhateverTheNameSays) {
    // An MP4 and a FLAC file hiding behind other endings still give their tags.
    const fs::path m4a = audio("a.m4a");
    _write_bpm_key_tags(m4a, 122.0, "Am", "8A");
    const fs::path mp4_as_mp3 = dir_.path() / "mp4.mp3";
    // Renaming leaves an MP4 behind an .mp3 ending, so the reader has to go by the content rather
    // than the name.
    fs::rename(m4a, mp4_as_mp3);

    const fs::path flac = audio("b.flac");
    _write_bpm_key_tags(flac, 90.0, "C", "8B");
    const fs::path flac_as_m4a = dir_.path() / "flac.m4a";
    // Likewise, a FLAC file now carries the MP4 ending.
    fs::rename(flac, flac_as_m4a);

    const fs::path ogg = audio("c.ogg");
    _write_bpm_key_tags(ogg, 140.0, "Em", "9A");

    EXPECT_EQ(_read_bpm_cam_tags(mp4_as_mp3), (BpmCam{122, "8A"}));
    EXPECT_EQ(_read_bpm_cam_tags(flac_as_m4a), (BpmCam{90, "8B"}));
    EXPECT_EQ(_read_bpm_cam_tags(ogg), (BpmCam{140, "9A"}));
    // A file that does not exist reads as an empty BpmCam instead of throwing.
    EXPECT_EQ(_read_bpm_cam_tags(dir_.path() / "missing.mp3"), BpmCam{});
}

TEST_F(TagsReaders, FileNameFillsOnlyWhatTheTagsLack) {
    // Untagged: everything from the prefix.
    EXPECT_EQ(_read_bpm_cam(audio("095 - 4A - Artist - Title.mp3")), (BpmCam{95, "4A"}));
    // A 000 tempo, or a code with no tempo before it, gives nothing from the name, matching the
    // naming rules.
    EXPECT_EQ(_read_bpm_cam(audio("000 - Artist - Title.mp3")), BpmCam{});
    EXPECT_EQ(_read_bpm_cam(audio("8A - Title.mp3")), BpmCam{});

    // A re-encoded file kept its Camelot frame but lost the tempo: the tag wins for the code,
    // the name gives the tempo.
    const fs::path reencoded = audio("128 - 8A - X.mp3");
    // Only the Camelot frame is set. The tag's 9A therefore overrides the name's 8A, while the
    // tempo 128 still comes from the name.
    _apply_tags(reencoded, [](TagLib::ID3v2::Tag& t) { set_id3_text(t, "TXXX:CAMELOT", "9A"); });
    EXPECT_EQ(_read_bpm_cam(reencoded), (BpmCam{128, "9A"}));
}

TEST_F(TagsReaders, StemNamesCarryTheTaggedPrefix) {
    const fs::path tagged = audio("000 - Artist - Title.flac");
    // An empty key and code leave only the tempo tagged, so 124 replaces the 000 prefix and no
    // Camelot half is added.
    _write_bpm_key_tags(tagged, 124.0, "", "");
    EXPECT_EQ(_stem_basename(tagged), "124 - Artist - Title");

    // An untagged file keeps its prefix exactly as written.
    EXPECT_EQ(_stem_basename(audio("000 - Other - Song.flac")), "000 - Other - Song");

    const fs::path full = audio("Artist - Title.mp3");
    _write_bpm_key_tags(full, 98.0, "Am", "8A");
    // A tempo below 100 is zero padded to three digits: 98 becomes 098.
    EXPECT_EQ(_stem_basename(full), "098 - 8A - Artist - Title");
    EXPECT_EQ(_stem_file_for(full, "/set/stems"),
              fs::path("/set/stems/098 - 8A - Artist - Title.stem.mp4"));
}

TEST_F(TagsReaders, CoverCountsOnlyAboveThreeThousandBytes) {
    for (const std::string name : {"t.mp3", "t.m4a", "t.flac"}) {
        const fs::path p = audio(name);
        EXPECT_FALSE(_has_cover(p)) << name;
        // A 3000-byte image is not counted as a cover, but 3001 bytes is. The read-back MIME
        // follows the type passed in, not the PNG-like bytes.
        ASSERT_TRUE(_embed_cover_one(p, fake_png(3000), "image/png"));
        EXPECT_FALSE(_has_cover(p)) << name;
        ASSERT_TRUE(_embed_cover_one(p, fake_png(3001), "image/jpeg"));
        EXPECT_TRUE(_has_cover(p)) << name;
        EXPECT_EQ(_read_src_tags(p).cover->mime, "image/jpeg") << name;
    }
}

TEST_F(TagsReaders, BrokenFilesReadAsEmpty) {
    const fs::path garbage = dir_.path() / "junk.flac";
    // Text under a .flac ending is not FLAC. Every reader must return empty values for it rather
    // than throw.
    korvel_test::write_text(garbage, std::string(5000, 'x'));
    const SrcTags tags = _read_src_tags(garbage);
    EXPECT_EQ(tags.title, "");
    EXPECT_FALSE(tags.cover);
    EXPECT_EQ(_read_comment(dir_.path() / "missing.m4a"), "");
    EXPECT_FALSE(_has_cover(garbage));
    EXPECT_EQ(_read_bpm_cam_tags(garbage), BpmCam{});
}

}  // namespace
