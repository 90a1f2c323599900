// GEOB frames by description: the binary Serato markers must come back byte for byte and
// one write must not touch the other markers.

#include <gtest/gtest.h>

#include "djcore/tags/tags.hpp"
#include "support/temp_home.hpp"
#include "unit/tags/tag_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::tags;
using korvel_test::TempDir;
using namespace korvel_test::tags;

// Writes lowercase hex, two digits per byte with the high nibble first, which is the form the dump
// script uses for GEOB data. For example, a byte 0xff becomes "ff".
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(TagsGeob, WritesReadsAndReplacesByDescription) {
    TempDir dir;
    const fs::path mp3 = dir.path() / "t.mp3";
    make_audio(mp3);
    // The explicit length 8 is required because the bytes contain zeros. Without it the string
    // would end after its first byte.
    const std::string grid("\x01\x00\x00\x00\x00\x01\xff\x00", 8);
    const std::string markers(
        "\x01\x01"
        "AQFDT0xPUgAAAAAEAP//",
        22);

    ASSERT_TRUE(write_geob(mp3, id3::SERATO_BEATGRID, grid));
    // Writing "old" and then the real payload under the same description must replace the frame,
    // not add a second one. The dump below expects exactly one frame.
    ASSERT_TRUE(write_geob(mp3, id3::SERATO_MARKERS2, "old"));
    ASSERT_TRUE(write_geob(mp3, id3::SERATO_MARKERS2, markers));

    EXPECT_EQ(read_geob(mp3, id3::SERATO_BEATGRID), grid);
    EXPECT_EQ(read_geob(mp3, id3::SERATO_MARKERS2), markers);
    // A description that was never written reads as nullopt, not as an empty string.
    EXPECT_EQ(read_geob(mp3, "Serato Overview"), std::nullopt);

    const auto d = dump(mp3);
    const auto m2 = frames(d, "GEOB", "Serato Markers2");
    ASSERT_EQ(m2.size(), 1u);
    EXPECT_EQ(m2[0]["mime"], "application/octet-stream");
    EXPECT_EQ(m2[0]["filename"], "");
    EXPECT_EQ(m2[0]["data"], hex(markers));
    EXPECT_EQ(frames(d, "GEOB", "Serato BeatGrid").at(0)["data"], "010000000001ff00");
    EXPECT_TRUE(decodes(mp3));
}

}  // namespace
