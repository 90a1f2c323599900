/*
 * Tests the iTunes cover lookup: building the search term, enlarging the artwork URL, fetching one
 * cover, and backfilling a folder. The CoverLookup fixture serves both the search and the artwork
 * from a local HTTP server and maps the two public hostnames to it, so no request leaves the
 * machine. Its search handler records every term it receives, which lets the tests check what the
 * lookup actually asked for.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "djcore/analyze/covers.hpp"
#include "djcore/net/http.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/writers.hpp"
#include "support/local_http.hpp"
#include "support/temp_home.hpp"

using namespace djcore::analyze;
namespace fs = std::filesystem;

// Artist and title are joined by a space and percent-encoded, so "AC/DC" plus "Back in Black"
// keeps its slash and turns each space into %20.
TEST(Covers, TermAndArtworkSize) {
    EXPECT_EQ(itunes_term("AC/DC", "Back in Black"), "AC/DC%20Back%20in%20Black");
    // With an empty artist only the title remains, trimmed, and é becomes its two UTF-8 bytes.
    EXPECT_EQ(itunes_term("", " Café "), "Caf%C3%A9");
    EXPECT_EQ(itunes_term("", ""), "");
    // Only the size segment is rewritten to 600x600, whatever size it had before.
    EXPECT_EQ(large_artwork_url("https://is1.mzstatic.com/a/b/100x100bb.jpg"),
              "https://is1.mzstatic.com/a/b/600x600bb.jpg");
    EXPECT_EQ(large_artwork_url("https://x/60x60bb.png"), "https://x/600x600bb.png");
}

class CoverLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server_.server();
        // The answer depends on the term: "Nothing" gets zero results, "NoArt" gets a result
        // without artworkUrl100, and anything else gets one result with a 100px artwork URL.
        s.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // Look-ups of a folder arrive side by side.
                std::lock_guard lock(terms_mutex_);
                terms_.push_back(req.get_param_value("term"));
            }
            const std::string term = req.get_param_value("term");
            if (term.find("Nothing") != std::string::npos) {
                res.set_content(R"({"resultCount":0,"results":[]})", "application/json");
            } else if (term.find("NoArt") != std::string::npos) {
                res.set_content(R"({"results":[{"trackName":"x"}]})", "application/json");
            } else {
                res.set_content(
                    R"({"results":[{"artworkUrl100":"https://is1.mzstatic.com/img/100x100bb.jpg"}]})",
                    "application/json");
            }
        });
        // Only the 600x600 path is served, so a cover arrives only if the client enlarges the
        // 100x100 URL first. Its 40000-byte size is checked later.
        s.Get("/img/600x600bb.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(40000, '\xAB'), "image/jpeg");
        });
        server_.start();
        djcore::net::set_host_map(
            {{"itunes.apple.com", server_.base()}, {"is1.mzstatic.com", server_.base()}}, true);
    }
    // The map is cleared because the server is destroyed along with the fixture.
    void TearDown() override { djcore::net::set_host_map({}, false); }

    korvel_test::LocalHttpServer server_;
    std::mutex terms_mutex_;
    std::vector<std::string> terms_;
};

TEST_F(CoverLookup, LargeArtworkFromTheFirstResult) {
    const auto cover = _itunes_cover("Daft Punk", "Da Funk");
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->bytes.size(), 40000u);
    EXPECT_EQ(cover->mime, "image/jpeg");
    EXPECT_EQ(terms_.back(), "Daft Punk Da Funk");
    // Zero results and a result without artwork both give no cover.
    EXPECT_FALSE(_itunes_cover("Nothing", "Found"));
    EXPECT_FALSE(_itunes_cover("NoArt", "Here"));
}

TEST_F(CoverLookup, BackfillLooksUpByTagsOrNameAndSkipsRealCovers) {
    korvel_test::TempDir dir;
    // The name carries a "128 - 8A - " prefix. The search term checked below is "Artist - Title",
    // with the prefix left out.
    const fs::path bare = dir.path() / "128 - 8A - Artist - Title.mp3";
    const fs::path small = dir.path() / "small.mp3";
    const fs::path big = dir.path() / "big.mp3";
    for (const auto& f : {bare, small, big}) korvel_test::make_tone(f, 1.0);
    ASSERT_TRUE(djcore::tags::_embed_cover_one(small, std::string(2000, 'x'), "image/jpeg"));
    // The 2000-byte cover is counted as missing and replaced, while the 50000-byte one is kept, so
    // the count is 2: bare and small.
    ASSERT_TRUE(djcore::tags::_embed_cover_one(big, std::string(50000, 'y'), "image/jpeg"));
    std::vector<std::string> log;
    EXPECT_EQ(backfill_covers(dir.path(), [&](const std::string& l) { log.push_back(l); }), 2);
    EXPECT_TRUE(djcore::tags::_has_cover(bare));
    EXPECT_TRUE(djcore::tags::_has_cover(small));
    EXPECT_EQ(djcore::tags::_read_src_tags(big).cover->data.size(), 50000u);
    EXPECT_NE(std::find(terms_.begin(), terms_.end(), "Artist - Title"), terms_.end());
    EXPECT_EQ(log.back(), "Cover backfill: 2/2 missing cover(s) added via iTunes.");
    log.clear();
    // Small now holds the 40000-byte download, so this second run finds nothing missing.
    backfill_covers(dir.path(), [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(log.back(), "Cover backfill: all tracks already had a cover.");
}
