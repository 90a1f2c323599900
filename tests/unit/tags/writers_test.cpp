// Writers checked with mutagen: the right frames and atoms, the right encodings, nothing else
// disturbed, and every container still a valid file of its own format afterwards.

#include <gtest/gtest.h>

#include <taglib/commentsframe.h>
#include <cmath>

#include "djcore/tags/tags.hpp"
#include "support/temp_home.hpp"
#include "unit/tags/tag_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::tags;
using korvel_test::TempDir;
using namespace korvel_test::tags;
using nlohmann::json;

// Each test gets its own temporary folder of tone files; extra ffmpeg options such as metadata or
// the ID3 version pass straight through.
class TagsWriters : public ::testing::Test {
  protected:
    fs::path audio(const std::string& name, const std::vector<std::string>& extra = {}) {
        const fs::path p = dir_.path() / name;
        make_audio(p, extra);
        return p;
    }
    TempDir dir_;
};

TEST_F(TagsWriters, BpmKeyCamelotOnMp3LandInUtf8Id3v24Frames) {
    // Two old comment frames (one with a description) must become one.
    const fs::path mp3 = audio("t.mp3", {"-metadata", "comment=old", "-metadata", "TKEY=Dm"});
    // A second COMM frame, this one with a description, is added through TagLib, so the file
    // starts with two comment frames.
    _apply_tags(mp3, [](TagLib::ID3v2::Tag& t) {
        auto* c = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
        c->setDescription("Notes");
        c->setText("second");
        t.addFrame(c);
    });

    // One call writes the tempo, key and Camelot frames and also sets the comment to "code - key",
    // as checked below.
    _write_bpm_key_tags(mp3, 128.0, "Am", "8A");

    const json d = dump(mp3);
    // The tag is saved as ID3v2.4, whatever ffmpeg wrote.
    EXPECT_EQ(d["id3"]["version"], json({2, 4, 0}));
    EXPECT_EQ(frames(d, "TBPM").at(0)["text"], json({"128"}));
    // ffmpeg's TKEY=Dm must be replaced by Am, not joined by a second key frame.
    EXPECT_EQ(frames(d, "TKEY").size(), 1u);
    EXPECT_EQ(frames(d, "TKEY").at(0)["text"], json({"Am"}));
    EXPECT_EQ(frames(d, "TXXX", "CAMELOT").at(0)["text"], json({"8A"}));
    const auto comments = frames(d, "COMM");
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0]["lang"], "eng");
    EXPECT_EQ(comments[0]["desc"], "");
    EXPECT_EQ(comments[0]["text"], json({"8A - Am"}));
    // In ID3v2.4, encoding 3 means UTF-8, and every frame the writer touched must use it.
    for (const char* id : {"TBPM", "TKEY", "TXXX", "COMM"}) {
        for (const auto& f : frames(d, id)) EXPECT_EQ(f["encoding"], 3) << id;
    }
    EXPECT_EQ(frames(d, "TSSE").size(), 1u) << "a frame the system does not name was lost";
    EXPECT_TRUE(decodes(mp3));

    // Without a key only the tempo changes: key, Camelot code and comment stay.
    _write_bpm_key_tags(mp3, 124.0, "", "");
    const json again = dump(mp3);
    EXPECT_EQ(frames(again, "TBPM").at(0)["text"], json({"124"}));
    EXPECT_EQ(frames(again, "COMM").at(0)["text"], json({"8A - Am"}));
    EXPECT_EQ(frames(again, "TKEY").at(0)["text"], json({"Am"}));

    // A tempo that is not a number is no tempo.
    _write_bpm_key_tags(mp3, std::nan(""), "", "");
    // The NaN tempo was skipped, so 124 from the previous write remains.
    EXPECT_EQ(frames(dump(mp3), "TBPM").at(0)["text"], json({"124"}));
}

TEST_F(TagsWriters, Id3v23TagIsSavedAsV24AndAnExistingV1TagIsUpdated) {
    const fs::path with_v1 =
        audio("v1.mp3", {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Old",
                         "-metadata", "artist=Someone"});
    const fs::path without_v1 = audio("plain.mp3");

    // The ID3v2.3 file also has an ID3v1 tag, which must be updated. The plain file must not gain
    // an ID3v1 tag.
    _tag_title_artist(with_v1, "Artist", "New Title");
    _tag_title_artist(without_v1, "Artist", "Title");

    const json d = dump(with_v1);
    EXPECT_EQ(d["id3"]["version"], json({2, 4, 0}));
    EXPECT_EQ(frames(d, "TIT2").at(0)["text"], json({"New Title"}));
    ASSERT_FALSE(d["v1"].is_null());
    EXPECT_EQ(d["v1"]["title"], "New Title");
    EXPECT_EQ(d["v1"]["artist"], "Artist");
    EXPECT_TRUE(dump(without_v1)["v1"].is_null()) << "an ID3v1 tag was added";
}

TEST_F(TagsWriters, TitleIsAlwaysWrittenArtistOnlyWhenGiven) {
    const fs::path m4a = audio("t.m4a", {"-metadata", "artist=Keep"});
    // An empty title is still written, as an empty ©nam atom, but an empty artist leaves the
    // existing "Keep".
    _tag_title_artist(m4a, "", "");
    const json d = dump(m4a);
    EXPECT_EQ(d["items"]["\u00A9nam"], json({""}));
    EXPECT_EQ(d["items"]["\u00A9ART"], json({"Keep"}));
}

// Every container the system produces, written by every writer: the fields in the
// container's own places, the file still valid for its format.
TEST_F(TagsWriters, EveryContainerTakesEveryWriterAndStaysValid) {
    const std::string png = make_png(dir_.path());
    // The cover must exceed 3000 bytes, or _has_cover at the end would not count it.
    ASSERT_GT(png.size(), 3000u);
    const json png_size = png.size();
    for (const std::string name : {"t.mp3", "t.m4a", "t.flac", "t.wav", "t.ogg", "t.opus"}) {
        SCOPED_TRACE(name);
        const fs::path p = audio(name);
        // The first four bytes are kept to prove no tag block was placed ahead of the audio.
        const std::string head_before = file_bytes(p).substr(0, 4);
        _tag_title_artist(p, "Artist", "Title \u00E9");
        _tag_source(p, "youtube");
        // 127.5 stays as text in ID3 and Vorbis fields but becomes 128 in the MP4 integer atom and
        // in the reader's result.
        _write_bpm_key_tags(p, 127.5, "F#m", "11A");
        // Four stars is stored as the rating byte 204, and the second argument, 7, appears as
        // ENERGY.
        EXPECT_TRUE(_write_rating_one(p, 4, 7));
        // Gain is printed with two decimals and " dB". Peak keeps six significant digits, so
        // 0.8912509 becomes 0.891251.
        EXPECT_TRUE(_write_replaygain_one(p, -3.4, 0.8912509));
        EXPECT_TRUE(_embed_cover_one(p, png, "image/png"));

        EXPECT_EQ(file_bytes(p).substr(0, 4), head_before) << "a block was put in front";
        EXPECT_TRUE(decodes(p));
        const json d = dump(p);
        const std::string kind = d["kind"];
        // WAV carries its tag as ID3 frames, so it gets the same checks as MP3.
        if (kind == "mp3" || kind == "wav") {
            EXPECT_EQ(frames(d, "TIT2").at(0)["text"], json({"Title \u00E9"}));
            EXPECT_EQ(frames(d, "TBPM").at(0)["text"], json({"127.5"}));
            // The source key is stored as its display label, not as the raw key.
            EXPECT_EQ(frames(d, "TXXX", "SOURCE").at(0)["text"], json({"YouTube"}));
            EXPECT_EQ(frames(d, "TXXX", "CAMELOT").at(0)["text"], json({"11A"}));
            EXPECT_EQ(frames(d, "COMM").at(0)["text"], json({"11A - F#m"}));
            EXPECT_EQ(frames(d, "TXXX", "ENERGY").at(0)["text"], json({"7"}));
            EXPECT_EQ(frames(d, "TXXX", "REPLAYGAIN_TRACK_GAIN").at(0)["text"], json({"-3.40 dB"}));
            EXPECT_EQ(frames(d, "TXXX", "REPLAYGAIN_TRACK_PEAK").at(0)["text"], json({"0.891251"}));
            const auto popm = frames(d, "POPM");
            ASSERT_EQ(popm.size(), 1u);
            // The POPM frame is keyed by the program's own owner string, with a play count of 0.
            EXPECT_EQ(popm[0]["email"], std::string(POPM_OWNER));
            EXPECT_EQ(popm[0]["rating"], 204);
            EXPECT_EQ(popm[0]["count"], 0);
            const auto apic = frames(d, "APIC");
            ASSERT_EQ(apic.size(), 1u);
            // Type 3 is the front-cover picture type, and the description is "Cover".
            EXPECT_EQ(apic[0]["type"], 3);
            EXPECT_EQ(apic[0]["desc"], "Cover");
            EXPECT_EQ(apic[0]["mime"], "image/png");
            EXPECT_EQ(apic[0]["size"], png_size);
        } else if (kind == "mp4") {
            const json& items = d["items"];
            EXPECT_EQ(items["\u00A9nam"], json({"Title \u00E9"}));
            EXPECT_EQ(items["tmpo"], json({128})) << "127.5 rounds half to even";
            EXPECT_EQ(items["\u00A9cmt"], json({"11A - F#m"}));
            const auto freeform = [&](const char* name) {
                return items["----:com.apple.iTunes:" + std::string(name)].at(0);
            };
            // The key freeform atom uses data type 1, which is UTF-8 text in MP4.
            EXPECT_EQ(freeform("initialkey"), json({{"format", 1}, {"text", "F#m"}}));
            EXPECT_EQ(freeform("CAMELOT")["text"], "11A");
            EXPECT_EQ(freeform("SOURCE")["text"], "YouTube");
            EXPECT_EQ(freeform("RATING")["text"], "204");
            EXPECT_EQ(freeform("ENERGY")["text"], "7");
            EXPECT_EQ(freeform("replaygain_track_gain")["text"], "-3.40 dB");
            EXPECT_EQ(freeform("replaygain_track_peak")["text"], "0.891251");
            // Cover type 14 is the MP4 PNG image type, and the size proves the whole image was
            // stored.
            EXPECT_EQ(items["covr"], json({{{"cover", 14}, {"size", png_size}}}));
        } else {
            // FLAC, Ogg and Opus hold Vorbis comment fields under uppercase names.
            const json& c = d["comments"];
            EXPECT_EQ(c["TITLE"], json({"Title \u00E9"}));
            EXPECT_EQ(c["BPM"], json({"127.5"}));
            EXPECT_EQ(c["KEY"], json({"F#m"}));
            EXPECT_EQ(c["CAMELOT"], json({"11A"}));
            EXPECT_EQ(c["COMMENT"], json({"11A - F#m"}));
            EXPECT_EQ(c["SOURCE"], json({"YouTube"}));
            EXPECT_EQ(c["RATING"], json({"204"}));
            EXPECT_EQ(c["ENERGY"], json({"7"}));
            EXPECT_EQ(c["REPLAYGAIN_TRACK_GAIN"], json({"-3.40 dB"}));
            EXPECT_EQ(d["pictures"],
                      json({{{"type", 3}, {"mime", "image/png"}, {"size", png_size}}}));
        }
        // Our own reader sees the same values.
        const SrcTags back = _read_src_tags(p);
        EXPECT_EQ(back.title, "Title \u00E9");
        EXPECT_EQ(back.artist, "Artist");
        EXPECT_EQ(back.comment, "11A - F#m");
        ASSERT_TRUE(back.cover);
        EXPECT_EQ(back.cover->data, png);
        EXPECT_EQ(back.cover->mime, "image/png");
        EXPECT_EQ(_read_bpm_cam_tags(p), (BpmCam{128, "11A"}));
        EXPECT_TRUE(_has_cover(p));
    }
}

TEST_F(TagsWriters, MismatchedEditorLeavesFileUntouched) {
    const fs::path m4a = audio("t.m4a");
    const fs::path flac = audio("t.flac");
    const std::string m4a_before = file_bytes(m4a);
    const std::string flac_before = file_bytes(flac);
    // The editor only handles ID3, so on MP4 and FLAC the tag call returns false. The same goes
    // for write_geob on MP4, and both files stay identical byte for byte.
    const auto id3_only = [](TagLib::ID3v2::Tag& t) { set_id3_text(t, "TIT2", "x"); };

    EXPECT_FALSE(_apply_tags(m4a, id3_only));
    EXPECT_FALSE(_apply_tags(flac, id3_only));
    EXPECT_FALSE(write_geob(m4a, id3::SERATO_MARKERS2, "data"));

    EXPECT_EQ(file_bytes(m4a), m4a_before);
    EXPECT_EQ(file_bytes(flac), flac_before);
}

TEST_F(TagsWriters, WrongEndingNeverGetsAnId3BlockInFront) {
    // Downloads can keep an ".mp3" ending over other content; an ID3 block in front of an
    // MP4 breaks it for every reader.
    for (const std::string real : {"a.m4a", "a.flac", "a.ogg", "a.wav"}) {
        SCOPED_TRACE(real);
        // The real content keeps its own structure while an .mp3 ending is added on top of its
        // name.
        const fs::path disguised = dir_.path() / (real + ".mp3");
        fs::rename(audio(real), disguised);
        const std::string head = file_bytes(disguised).substr(0, 4);

        // The writer must choose the container from the content, not from the .mp3 ending.
        _write_bpm_key_tags(disguised, 100.0, "Am", "8A");

        // The unchanged first four bytes show that no ID3 block was prepended.
        EXPECT_EQ(file_bytes(disguised).substr(0, 4), head);
        EXPECT_TRUE(decodes(disguised));
        EXPECT_EQ(_read_bpm_cam_tags(disguised), (BpmCam{100, "8A"}));
        EXPECT_EQ(_read_comment(disguised), "8A - Am");
    }
}

TEST_F(TagsWriters, RatingKeepsOtherOwnersAndMapsStarCounts) {
    const fs::path mp3 = audio("t.mp3");
    // Another owner's POPM frame with rating 10 must survive every rating write.
    _apply_tags(mp3, [](TagLib::ID3v2::Tag& t) { set_id3_popm(t, "someone@else", 10); });
    // Each star is worth 51, from 1 at 51 to 5 at 255. Counts outside 1 to 5 fall back to 153, the
    // three-star byte.
    const std::vector<std::pair<int, int>> stars = {{1, 51},  {2, 102}, {3, 153},
                                                    {5, 255}, {0, 153}, {6, 153}};
    for (const auto& [count, byte] : stars) {
        ASSERT_TRUE(_write_rating_one(mp3, count, 5));
        const auto popm = frames(dump(mp3), "POPM");
        // There must still be exactly two frames, so the program's frame is replaced on every
        // write rather than added again.
        ASSERT_EQ(popm.size(), 2u);
        for (const auto& f : popm) {
            if (f["email"] == std::string(POPM_OWNER))
                EXPECT_EQ(f["rating"], byte) << count;
            else
                EXPECT_EQ(f["rating"], 10);
        }
    }
}

TEST_F(TagsWriters, FailuresReportAndLeaveNoTraces) {
    const fs::path garbage = dir_.path() / "broken.m4a";
    korvel_test::write_text(garbage, "not an mp4 file at all");
    const std::string before = file_bytes(garbage);

    // A try block is used instead of EXPECT_THROW so the exact error message can be checked.
    try {
        _write_bpm_key_tags(garbage, 120.0, "Am", "8A");
        ADD_FAILURE() << "a file that is no MP4 cannot take tags";
    } catch (const std::exception& e) {
        // The error names the user's file, never the hidden copy the edit worked on.
        EXPECT_EQ(std::string(e.what()), "cannot open broken.m4a as MP4");
    }
    // The title and artist writer throws on a missing file, while the source writer does not.
    EXPECT_THROW(_tag_title_artist(dir_.path() / "missing.mp3", "A", "T"), std::exception);
    EXPECT_NO_THROW(_tag_source(dir_.path() / "missing.mp3", "deezer"));
    // The rating, replaygain and cover writers report failure by returning false instead of
    // throwing.
    EXPECT_FALSE(_write_rating_one(garbage, 3, 3));
    EXPECT_FALSE(_write_replaygain_one(garbage, 1.0, 0.5));
    EXPECT_FALSE(_embed_cover_one(garbage, fake_png(10), "image/png"));

    EXPECT_EQ(file_bytes(garbage), before);
    int entries = 0;
    // Everything in the folder is counted, and only the broken file may remain.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
    EXPECT_EQ(entries, 1) << "a temporary copy was left behind";
}

TEST_F(TagsWriters, SourceLabels) {
    // Source keys map to display labels, while the last key comes back exactly as given.
    EXPECT_EQ(source_label("youtube"), "YouTube");
    EXPECT_EQ(source_label("soundcloud"), "SoundCloud");
    EXPECT_EQ(source_label("deezer"), "Deezer (FLAC)");
    EXPECT_EQ(source_label("bandcamp"), "bandcamp");
}

}  // namespace
