// Approvals in the store and in the file's tag, read back with mutagen; each side written
// even when the other fails.

#include <gtest/gtest.h>

#include "djcore/beatcheck/approvals.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/platform/platform.hpp"
#include "support/temp_home.hpp"
#include "unit/tags/tag_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace djcore::beatcheck;
using korvel_test::tags::dump;

class Approvals : public korvel_test::TempHomeTest {
  protected:
    std::vector<std::string> lines;
    djcore::LogFn log = [this](const std::string& l) { lines.push_back(l); };
    fs::path music() const { return home() / "Music" / "Set"; }

    // The approval as mutagen sees it: the text, or "" when there is none.
    static std::string tag_in(const fs::path& p) {
        const json d = dump(p);
        // mutagen reports one of three tag layouts: a freeform MP4 item, a FLAC Vorbis comment, or
        // ID3 TXXX frames for everything else; each branch reads the first value only.
        if (d["kind"] == "mp4") {
            const json& items = d["items"];
            const auto it = items.find("----:com.apple.iTunes:BEATGRID_VERIFIED");
            return it == items.end() ? "" : (*it)[0]["text"].get<std::string>();
        }
        if (d["kind"] == "flac") {
            const auto it = d["comments"].find("BEATGRID_VERIFIED");
            return it == d["comments"].end() ? "" : (*it)[0].get<std::string>();
        }
        // Only the first matching frame is read, because the loop returns at once; with no frame
        // it falls through to "". An encoding other than 3 (UTF-8 in ID3v2) adds a suffix, so
        // comparing with "1" fails.
        for (const auto& f : korvel_test::tags::frames(d, "TXXX", "BEATGRID_VERIFIED"))
            return f["text"][0].get<std::string>() + (f["encoding"] == 3 ? "" : " (not UTF-8)");
        return "";
    }
};

// Covers an MP3 with a non-ASCII name, an M4A, a FLAC and a stem MP4 in a subfolder, and compares
// the store file byte for byte: one quoted path per line, no indentation, no trailing newline.
TEST_F(Approvals, TagInEveryFormatAndTheStoreBytes) {
    fs::create_directories(music() / "stems");
    const fs::path mp3 = music() / "Caf\xC3\xA9.mp3";
    const fs::path m4a = music() / "b.m4a";
    const fs::path flac = music() / "c.flac";
    const fs::path stem = music() / "stems" / "d.stem.mp4";
    korvel_test::tags::make_audio(mp3);
    korvel_test::tags::make_audio(m4a);
    korvel_test::tags::make_audio(flac);
    korvel_test::tags::make_stem(stem);

    for (const auto& p : {mp3, m4a, flac, stem}) {
        mark_beatcheck_verified(p, log);
        EXPECT_EQ(tag_in(p), "1") << p;
        EXPECT_TRUE(has_verified_tag(p)) << p;
    }
    // The tag write must leave all five audio streams of the stem in place.
    EXPECT_EQ(korvel_test::tags::audio_stream_count(stem), 5);
    EXPECT_TRUE(lines.empty());
    // The expected array lists the paths in marking order, which here is also their byte order
    // ('C' < 'b' < 'c' < 's').
    EXPECT_EQ(
        djcore::read_file(djcore::platform::folders().legacy_support / "beatcheck_verified.json"),
        "[\n\"" + mp3.string() + "\",\n\"" + m4a.string() + "\",\n\"" + flac.string() + "\",\n\"" +
            stem.string() + "\"\n]");

    // unmark returns what is left in the store, so the removed M4A is simply absent from that set.
    const auto left = unmark_beatcheck_verified(m4a, log);
    EXPECT_EQ(left, (PathSet{mp3.string(), flac.string(), stem.string()}));
    EXPECT_EQ(tag_in(m4a), "");
    unmark_beatcheck_verified(stem, log);
    EXPECT_EQ(tag_in(stem), "");
    // Read back from disk, not from a returned set, so the two removals really reached the file.
    EXPECT_EQ(load_verified_store(), (PathSet{mp3.string(), flac.string()}));
    EXPECT_TRUE(lines.empty());
}

// Each half breaks one side on purpose: first the store, then the tag. The other side must still
// be written, and each failure gives exactly one log line.
TEST_F(Approvals, OneFailingSideStillWritesTheOther) {
    // The store's folder cannot be made: a file stands where it should be.
    const fs::path mp3 = music() / "a.mp3";
    fs::create_directories(music());
    korvel_test::tags::make_audio(mp3);
    // A plain file stands at legacy_support, so the folder where the store is written cannot be
    // created; the tag side is untouched by this.
    korvel_test::write_text(djcore::platform::folders().legacy_support, "in the way");
    mark_beatcheck_verified(mp3, log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Could not save approval to cache: ")) << lines[0];
    EXPECT_EQ(tag_in(mp3), "1");
    unmark_beatcheck_verified(mp3, log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("Could not remove approval from the cache: ")) << lines[1];
    EXPECT_EQ(tag_in(mp3), "");
    // Removing the blocking file lets the store writes in the second half succeed.
    fs::remove(djcore::platform::folders().legacy_support);

    // The file cannot be opened: the store still takes the approval.
    const fs::path broken = music() / "broken.mp3";
    lines.clear();
    // broken.mp3 is never created, so only the tag write fails; the returned store still holds the
    // path.
    EXPECT_EQ(mark_beatcheck_verified(broken, log), PathSet{broken.string()});
    EXPECT_EQ(lines, std::vector<std::string>{"Could not write approval to the tags: broken.mp3"});
    lines.clear();
    // The store empties again even though clearing the tag fails; that message ends with a reason
    // in parentheses.
    EXPECT_TRUE(unmark_beatcheck_verified(broken, log).empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Could not clear approval tag: broken.mp3 (")) << lines[0];
}

// A JSON object counts as a set of its keys, whatever their values. Truncated JSON reads as an
// empty set and does not throw.
TEST_F(Approvals, StoreReaderAcceptsObjectsAndDamage) {
    const fs::path store = verified_store_path();
    korvel_test::write_text(store, R"({"/b.mp3": 1, "/a.mp3": true})");
    EXPECT_EQ(load_verified_store(), (PathSet{"/a.mp3", "/b.mp3"}));
    korvel_test::write_text(store, "[\"/a.mp3\",");
    EXPECT_TRUE(load_verified_store().empty());
    // An empty set is written as "[]" with no line breaks, unlike the filled array above.
    EXPECT_EQ(verified_store_text({}), "[]");
}

}  // namespace
