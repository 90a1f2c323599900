#include "djcore/common/musical_keys.hpp"

#include <gtest/gtest.h>

using namespace djcore;

TEST(MusicalKeys, OpenKeyNamesTheSameKeyAsCamelot) {
    const std::pair<const char*, const char*> cases[] = {
        {"8B", "1d"}, {"8A", "1m"},  {"3B", "8d"},  {"12A", "5m"},
        {"1A", "6m"}, {"7A", "12m"}, {"7B", "12d"}, {"11B", "4d"},
    };
    for (const auto& [camelot, open] : cases) EXPECT_EQ(open_key(camelot), open) << camelot;
    // Both wheels step one per fifth: G major is one step on from C major in each.
    EXPECT_EQ(open_key(CAMELOT_MAJOR[7]), "2d");
    for (const char* bad : {"", "8", "13A", "8C", "A8"}) EXPECT_EQ(open_key(bad), std::nullopt);
}
