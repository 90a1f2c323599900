#include <gtest/gtest.h>

#include <array>

#include "djcore/tags/comments.hpp"

namespace {

using djcore::tags::_merge_comment;
using djcore::tags::format_samples_comment;
using djcore::tags::SampleCredit;

const std::string SEP = "  \u00B7  ";
const std::string SAMPLES = "\U0001F39A Samples:";
const std::string ORIGINAL = "\U0001F4C0 Origineel";
const std::string DRIFT = "\u27F2 drift";

struct MergeCase {
    std::string existing;
    std::string block;
    std::string expected;
};

TEST(TagsMergeComment, ReplacesOwnBlocksAndKeepsEverythingElse) {
    const std::vector<MergeCase> cases = {
        // The block moves to the end; a drift block (another marker set) stays in place.
        {"8A - Am" + SEP + SAMPLES + " C \u2013 D" + SEP + DRIFT + " x", SAMPLES + " A \u2013 B",
         "8A - Am" + SEP + DRIFT + " x" + SEP + SAMPLES + " A \u2013 B"},
        // An empty block deletes, and the dangling separator goes with it.
        {"8A - Am" + SEP + SAMPLES + " C \u2013 D", "", "8A - Am"},
        {"", SAMPLES + " A", SAMPLES + " A"},
        {"8A - Am", "  " + SAMPLES + " A \n", "8A - Am" + SEP + SAMPLES + " A"},
        // Both default markers are ours: an originals block is replaced by a samples block.
        {ORIGINAL + " (bron-track)" + SEP + "free", SAMPLES + " A", "free" + SEP + SAMPLES + " A"},
        // Several old copies of the block all go; trailing dashes, bars and dots are trimmed.
        {"8A - Am - | \u00B7 \u2014" + SEP + SAMPLES + " x" + SEP + SAMPLES + " y", "", "8A - Am"},
        {SAMPLES + " only", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_merge_comment(c.existing, c.block), c.expected) << c.existing;
    }
}

TEST(TagsMergeComment, MergingTwiceEqualsMergingOnce) {
    const std::string existing = DRIFT + " 0.4 ms" + SEP + "8A - Am" + SEP + SAMPLES + " old";
    const std::string block = SAMPLES + " A \u2013 B; C \u2013 D";
    const std::string once = _merge_comment(existing, block);
    EXPECT_EQ(_merge_comment(once, block), once);
}

TEST(TagsMergeComment, OtherMarkerSetsLeaveSampleBlocksAlone) {
    const std::array<std::string_view, 3> drift = {"\u27F2 drift", "\u27F2 wiebel",
                                                   "\u27F2 strakgetrokken"};
    const std::string existing = "8A - Am" + SEP + DRIFT + " old" + SEP + SAMPLES + " A";
    EXPECT_EQ(_merge_comment(existing, "\u27F2 wiebel new", drift),
              "8A - Am" + SEP + SAMPLES + " A" + SEP + "\u27F2 wiebel new");
}

TEST(TagsSamplesComment, FormatsCreditsPerDirection) {
    const std::vector<SampleCredit> one = {{"A", "B", "interpolatie"}};
    EXPECT_EQ(format_samples_comment(one), SAMPLES + " A \u2013 B (interpolatie)");
    EXPECT_EQ(format_samples_comment(one, "sampled_by"),
              ORIGINAL + " \u2014 gesampled in: A \u2013 B (interpolatie)");
    EXPECT_EQ(format_samples_comment({{"", "B", ""}}), SAMPLES + " B");
    EXPECT_EQ(format_samples_comment({{"A", "", "sample"}, {"C", "D", "sample"}}),
              SAMPLES + " A; C \u2013 D");
    EXPECT_EQ(format_samples_comment({}), "");
}

}  // namespace
