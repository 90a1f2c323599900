// The cue-alignment measure and the analyzer reports' name rule.

#include <gtest/gtest.h>

#include "djcore/beatcheck/cue_alignment.hpp"
#include "djcore/beatcheck/reports.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace djcore::beatcheck;
using djcore::mixxxdb::MarkRecord;

// Only start is set; the other MarkRecord fields are value-initialised.
std::vector<MarkRecord> marks_at(std::initializer_list<double> starts) {
    std::vector<MarkRecord> out;
    for (double s : starts) out.push_back({.start = s});
    return out;
}

TEST(CueAlignment, Table) {
    struct Case {
        const char* what;
        std::optional<double> first_beat;
        double bpm;
        std::vector<MarkRecord> marks;
        CueAlignment want;
    };
    // 120 bpm: a beat is 0.5 s.
    const Case cases[] = {
        {"small residuals", 0.0, 120, marks_at({10.00, 20.02, 30.01}), {false, 0.02, false, ""}},
        {"all 0.1 beat late",
         0.0,
         120,
         marks_at({10.05, 20.05, 30.05}),
         {true, 0.1, false, "cues +0.10 beat off"}},
        {"early, relative to the first beat",
         0.3,
         120,
         marks_at({1.24, 2.24, 3.24, 8.24}),
         {true, -0.12, false, "cues -0.12 beat off"}},
        {"two far apart",
         0.0,
         120,
         marks_at({10.0, 20.225}),
         {true, 0.225, true, "cues scattered"}},
        {"one mark", 0.0, 120, marks_at({10.05}), {}},
        {"negative marks ignored", 0.0, 120, marks_at({-1.0, 10.05}), {}},
        {"no first beat", std::nullopt, 120, marks_at({10.05, 20.05}), {}},
        {"no tempo", 0.0, 0, marks_at({10.05, 20.05}), {}},
        {"just under the threshold",
         0.0,
         120,
         marks_at({10.029, 20.029}),
         {false, 0.058, false, ""}},
    };
    // Fields are compared one by one; the offset uses a tolerance because it comes from
    // floating-point division.
    for (const auto& c : cases) {
        const auto got = cue_alignment(c.first_beat, c.bpm, c.marks);
        EXPECT_EQ(got.misaligned, c.want.misaligned) << c.what;
        EXPECT_EQ(got.scattered, c.want.scattered) << c.what;
        EXPECT_NEAR(got.offset_beats, c.want.offset_beats, 1e-12) << c.what;
        EXPECT_EQ(got.detail, c.want.detail) << c.what;
    }
}

// A leading number followed by a key-like field is dropped together with its spaces and the folder
// path. "124 - Title.mp3" has no such second field, so it stays whole.
TEST(AnalyzerReports, NamesNormalisedAndBothFilesRead) {
    EXPECT_EQ(report_name("/m/Set/124 - 8A - Artist - Title.mp3"), "Artist - Title.mp3");
    EXPECT_EQ(report_name("  98 -  11B  - Title.flac"), "Title.flac");
    EXPECT_EQ(report_name("Artist - Title.mp3"), "Artist - Title.mp3");
    EXPECT_EQ(report_name("124 - Title.mp3"), "124 - Title.mp3");

    korvel_test::TempDir dir;
    korvel_test::write_text(dir.path() / "downbeat_confidence.tsv",
                            "agreement\tx\ty\tfile\n"
                            "0.91\ta\tb\t/a/124 - 8A - One.mp3\n"
                            "oops\ta\tb\tBad.mp3\n"
                            "0.5\tshort\n");
    korvel_test::write_text(dir.path() / "downbeat_human_verified.tsv",
                            "# comment\n"
                            "verified_on\tagreement\tc\td\tfile\n"
                            "2026\t0.7\tc\td\tOne.mp3\n"
                            "2026\t0.66\tc\td\t126 - 1A - Two.mp3\n"
                            "2026\tnan?\tc\td\tThree.mp3\n");
    // Two names survive: the rows with "oops", "nan?" or too few columns are dropped, and so are
    // the "#" line and the headers. One.mp3 takes 0.91 from the confidence file, not 0.7, and is
    // also marked as checked by hand; Two.mp3 comes only from the human file.
    const auto r = read_analyzer_reports(dir.path());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.at("One.mp3").agreement, 0.91);
    EXPECT_TRUE(r.at("One.mp3").checked_by_hand);
    EXPECT_EQ(r.at("Two.mp3").agreement, 0.66);
    // A folder that does not exist gives an empty map, not an error.
    EXPECT_TRUE(read_analyzer_reports(dir.path() / "none").empty());
}

}  // namespace
