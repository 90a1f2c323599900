#include <gtest/gtest.h>

#include "korvel/jobs/eta.hpp"

using korvel::EtaEstimator;

TEST(TimeLeft, SeriesAveragesFromItsFirstPoint) {
    EtaEstimator eta;
    EXPECT_EQ(eta.update(1, 10, 100).text, "");
    EXPECT_EQ(eta.update(2, 10, 104).text, "~32 s left");
    EXPECT_EQ(eta.update(3, 10, 108).text, "~28 s left");
    // A count of 1 or less starts a new series.
    EXPECT_EQ(eta.update(1, 10, 500).text, "");
    EXPECT_EQ(eta.update(2, 10, 505).text, "~40 s left");
}

TEST(TimeLeft, TextRules) {
    struct Case {
        int total;
        double seconds_per_item;
        const char* want;
    } cases[] = {
        {1, 100, ""},            // a single item never shows a time left
        {10, 2.9, ""},           // under 3 s an item is not worth a text
        {10, 3, "~24 s left"},   // 8 left x 3 s
        {25, 8, "~3 min left"},  // 23 x 8 = 184 s
    };
    for (const auto& c : cases) {
        EtaEstimator eta;
        eta.update(1, c.total, 0);
        EXPECT_EQ(eta.update(2, c.total, c.seconds_per_item).text, c.want)
            << c.total << " items at " << c.seconds_per_item << " s";
    }
    EXPECT_EQ(korvel::format_time_left(185), "~3 min left");
    EXPECT_EQ(korvel::format_time_left(89.9), "~89 s left");
    EXPECT_EQ(korvel::format_time_left(0.4), "~1 s left");
}

TEST(TimeLeft, SlowDownWarningOncePerPhase) {
    EtaEstimator eta;
    // Items 1-4 take 40 s each, then items 4-7 take 150 s each: the pace dropped > 2.5x.
    const double times[] = {0, 40, 80, 120, 270, 420, 570};
    std::optional<std::string> warning;
    for (int i = 1; i <= 7; ++i) {
        auto u = eta.update(i, 20, times[i - 1]);
        if (i < 7) {
            EXPECT_FALSE(u.warning) << i;
        }
        if (u.warning) warning = u.warning;
    }
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("(40s → 150s per track)"), std::string::npos) << *warning;
    EXPECT_EQ(warning->rfind("\n⚠️  The pace is dropping a lot", 0), 0u);
    EXPECT_FALSE(eta.update(8, 20, 1000).warning);  // given at most once

    eta.reset();
    for (int i = 1; i <= 7; ++i) warning = eta.update(i, 20, times[i - 1]).warning;
    EXPECT_TRUE(warning) << "a new phase may warn again";
}

TEST(TimeLeft, NoWarningWhenThePaceHolds) {
    EtaEstimator eta;
    bool warned = false;
    for (int i = 1; i <= 12; ++i) warned |= eta.update(i, 20, (i - 1) * 45.0).warning.has_value();
    EXPECT_FALSE(warned);
}
