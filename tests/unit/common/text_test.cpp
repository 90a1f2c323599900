/*
 * Checks that to_valid_utf8 keeps valid text and turns each bad byte into a replacement character,
 * and that rounding sends exact halves to the even neighbour.
 */
#include <gtest/gtest.h>

#include "djcore/common/rounding.hpp"
#include "djcore/common/utf8.hpp"

using namespace djcore;

TEST(Utf8, InvalidBytesBecomeReplacementCharacter) {
    EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");  // cut sequence
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
}

TEST(Rounding, HalvesGoToEven) {
    EXPECT_EQ(round_half_even_int(2.5), 2);
    EXPECT_EQ(round_half_even_int(3.5), 4);
    EXPECT_EQ(round_half_even_int(-1.5), -2);
    // 0.125 is exact in binary, so it is a true half and goes to even 0.12; 127.50000001 lies
    // above the half and rounds up.
    EXPECT_EQ(round_half_even_int(127.50000001), 128);
    EXPECT_DOUBLE_EQ(round_half_even(0.125, 2), 0.12);
}
