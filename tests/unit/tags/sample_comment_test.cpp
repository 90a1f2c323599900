// Sample blocks written into real files, and the other ways into the comment field.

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

// This is the same separator the merge rules place between the Camelot comment and the samples
// block.
const std::string COMMENT_SEP = "  \u00B7  ";

TEST(TagsSampleMetadata, MergesIntoEachContainersCommentAndRepeatsCleanly) {
    TempDir dir;
    std::vector<std::string> log;
    const std::string block = format_samples_comment({{"A", "B", "interpolatie"}});
    // The Opus case checks that the Vorbis comment path behaves the same as MP3, MP4 and FLAC.
    for (const std::string name : {"t.mp3", "t.m4a", "t.flac", "t.opus"}) {
        SCOPED_TRACE(name);
        const fs::path p = dir.path() / name;
        make_audio(p);
        _write_bpm_key_tags(p, 128.0, "Am", "8A");

        // The first call merges the block after the "8A - Am" comment written just above. The
        // second call, with the same block, must return identical text, so the merge is idempotent
        // on the file too.
        const auto first =
            tag_sample_metadata(p, block, [&](const std::string& l) { log.push_back(l); });
        const auto second = tag_sample_metadata(p, block, {});
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, "8A - Am" + COMMENT_SEP + block);
        EXPECT_EQ(second, first);
        EXPECT_EQ(_read_comment(p), *first);

        const json d = dump(p);
        // Each container stores the comment in its own place: exactly one COMM frame for MP3, the
        // ©cmt atom for MP4, and the COMMENT field otherwise.
        if (d["kind"] == "mp3") {
            ASSERT_EQ(frames(d, "COMM").size(), 1u);
            EXPECT_EQ(frames(d, "COMM")[0]["text"], json({*first}));
        } else if (d["kind"] == "mp4") {
            EXPECT_EQ(d["items"]["\u00A9cmt"], json({*first}));
        } else {
            EXPECT_EQ(d["comments"]["COMMENT"], json({*first}));
        }
        // An empty block deletes ours again.
        EXPECT_EQ(tag_sample_metadata(p, "", {}), "8A - Am");
    }
    // Successful writes must log nothing.
    EXPECT_TRUE(log.empty());
}

TEST(TagsSampleMetadata, MissingOrBrokenFilesGiveNothing) {
    TempDir dir;
    std::vector<std::string> log;
    const djcore::LogFn sink = [&](const std::string& l) { log.push_back(l); };
    // A missing file gives nullopt without logging. A file that exists but cannot be parsed gives
    // nullopt and exactly one line that names it.
    EXPECT_FALSE(tag_sample_metadata(dir.path() / "missing.mp3", "\U0001F39A Samples: x", sink));
    EXPECT_TRUE(log.empty());

    const fs::path broken = dir.path() / "broken.m4a";
    korvel_test::write_text(broken, "not audio");
    EXPECT_FALSE(tag_sample_metadata(broken, "\U0001F39A Samples: x", sink));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("  skipping comment tag (broken.m4a): ", 0), 0u) << log[0];
}

}  // namespace
