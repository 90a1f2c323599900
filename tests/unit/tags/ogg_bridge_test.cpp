// Ogg and Opus files tagged by callers that only bring an ID3 editor: the changes land in the
// Vorbis comment under the same names the FLAC form uses, and nothing else moves.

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

TEST(TagsOggBridge, Id3EditorChangesBecomeVorbisFields) {
    TempDir dir;
    for (const std::string name : {"t.ogg", "t.opus"}) {
        SCOPED_TRACE(name);
        const fs::path p = dir.path() / name;
        make_audio(p, {"-metadata", "artist=Keep Me", "-metadata", "comment=old"});
        const json before = dump(p)["comments"];

        ASSERT_TRUE(_apply_tags(p, [](TagLib::ID3v2::Tag& t) {
            set_id3_text(t, "TXXX:BEATGRID_VERIFIED", "1");
            set_id3_text(t, id3::KEY, "Am");
            set_id3_comment(t, "8A - Am");
        }));

        const json after = dump(p)["comments"];
        EXPECT_EQ(after["BEATGRID_VERIFIED"], json({"1"}));
        EXPECT_EQ(after["KEY"], json({"Am"}));
        EXPECT_FALSE(after.contains("INITIALKEY"));
        EXPECT_EQ(after["COMMENT"], json({"8A - Am"}));
        EXPECT_EQ(after["ARTIST"], before["ARTIST"]);
        EXPECT_EQ(after["ENCODER"], before["ENCODER"]);
        EXPECT_EQ(file_bytes(p).substr(0, 4), "OggS");
        EXPECT_TRUE(decodes(p));
        EXPECT_EQ(_read_src_tags(p).key, "Am");
    }
}

}  // namespace
