/*
 * Checks that resolve_inputs turns pasted text into an ordered list of TrackRequest values, plus a
 * set name, an optional warning and log lines. The fixture starts a local HTTP server and routes
 * open.spotify.com to it through net::set_host_map, then clears that map in TearDown. The server
 * answers embed pages by list id and gives every track page the same meta tags. embed_page hides
 * the list several levels deep beside a second "name" field, so a passing test shows that the
 * parser takes the entity's own name. Each resolve call clears the captured log first.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "djcore/input/resolve.hpp"
#include "djcore/net/http.hpp"
#include "djcore/spotify/pages.hpp"
#include "support/local_http.hpp"

using namespace djcore;
using input::resolve_inputs;
using input::TrackRequest;

namespace {

// An embed page shaped like the real one: the list sits deep inside __NEXT_DATA__, next to
// other objects that also have names.
std::string embed_page(const std::string& name, int tracks, const std::string& first_uri = "") {
    // ordered_json keeps keys in insertion order, so the decoy "settings" name is dumped before
    // "state" and a parser that takes the first "name" it meets would pick the wrong one.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < tracks; ++i) {
        // Only item 0 can be overridden; the rest get three-digit ids, e.g. i = 7 gives
        // spotify:track:T007.
        const std::string uri =
            i == 0 && !first_uri.empty() ? first_uri : fmt::format("spotify:track:T{:03d}", i);
        // Titles carry leading and trailing spaces, and the tests expect "Song 0", so resolution
        // must trim them.
        list.push_back(
            {{"uri", uri}, {"title", fmt::format(" Song {} ", i)}, {"subtitle", "Artist"}});
    }
    nlohmann::ordered_json data = {
        {"props",
         {{"pageProps",
           {{"settings", {{"name", "not this one"}}},
            {"state",
             {{"data",
               {{"entity", {{"type", "playlist"}, {"name", name}, {"trackList", list}}}}}}}}}}}};
    return "<html><head><script src=\"/x.js\"></script></head><body>\n"
           "<script id=\"__NEXT_DATA__\" type=\"application/json\">\n" +
           data.dump(2) + "\n</script></body></html>";
}

}  // namespace

class Resolve : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server_.server();
        // Playlist and album pages share one handler; capture group 2 is the id. Any id not listed
        // gets HTTP 500, which is how "Broken" fails.
        s.Get(R"(/embed/(playlist|album)/(\w+))",
              [](const httplib::Request& req, httplib::Response& res) {
                  const std::string id = req.matches[2];
                  if (id == "Friday")
                      res.set_content(embed_page("Friday Night", 3), "text/html");
                  else if (id == "Dup")
                      res.set_content(embed_page("Dup", 2, "spotify:track:SINGLE1"), "text/html");
                  else if (id == "Empty")
                      res.set_content(embed_page("Empty But Named", 0), "text/html");
                  else if (id == "Hundred")
                      res.set_content(embed_page("Big", 100), "text/html");
                  else if (id == "NinetyNine")
                      res.set_content(embed_page("Big", 99), "text/html");
                  else if (id == "NoScript")
                      res.set_content("<html>nothing</html>", "text/html");
                  else
                      res.status = 500;
              });
        // Every track id gets the same page; its title uses the HTML entities &#x27; and &amp;,
        // which track_info must decode.
        s.Get(R"(/track/(\w+))", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<meta property=\"og:title\" content=\"Don&#x27;t Stop &amp; Go\"/>"
                "<meta property=\"og:description\" content=\"Daft Punk · Homework · Song · "
                "1997\"/>",
                "text/html");
        });
        server_.start();
        net::set_host_map({{"open.spotify.com", server_.base()}}, true);
    }
    void TearDown() override { net::set_host_map({}, false); }

    // Clearing log_ here means a test that resolves twice sees only the second call's lines.
    input::ResolveResult resolve(const std::string& text) {
        log_.clear();
        return resolve_inputs(text, [this](const std::string& l) { log_.push_back(l); });
    }

    korvel_test::LocalHttpServer server_;
    std::vector<std::string> log_;
};

TEST_F(Resolve, PlaylistItemsFromTheEmbedPage) {
    // The ?si= query must not become part of the id "Friday".
    const auto r = resolve("https://open.spotify.com/playlist/Friday?si=abc");
    EXPECT_EQ(r.set_name, "Friday Night");
    EXPECT_EQ(r.warning, std::nullopt);
    ASSERT_EQ(r.requests.size(), 3u);
    // The uri "spotify:track:T000" becomes the bare id "T000".
    EXPECT_EQ(r.requests[0], TrackRequest::spotify("T000", "Artist", "Song 0"));
    EXPECT_EQ(log_,
              (std::vector<std::string>{"Reading playlist/album via public page (playlist) ...",
                                        "  3 tracks found."}));
}

TEST_F(Resolve, GroupOrderAndDuplicates) {
    const std::string text =
        "Check https://youtu.be/yt1, and (https://soundcloud.com/a/b) then\n"
        "https://www.deezer.com/track/9.\n"
        "open.spotify.com/track/SINGLE1\n"
        "https://music.youtube.com/watch?v=yt2\"\n"
        "https://open.spotify.com/album/Dup\n"
        "Bicep - Glue\n"
        "https://open.spotify.com/track/SINGLE1\n"
        "https://youtu.be/yt1\n";
    const auto r = resolve(text);
    std::vector<std::string> keys;
    for (const auto& q : r.requests)
        keys.push_back(q.url.value_or(q.id.value_or(q.artist.value_or("?"))));
    // The order is Spotify items, then YouTube, SoundCloud, Deezer, then text searches. Trailing
    // commas, parentheses, periods and quotes are stripped from the links. The repeated
    // youtu.be/yt1 and SINGLE1 appear only once.
    EXPECT_EQ(keys, (std::vector<std::string>{"SINGLE1", "T001", "https://youtu.be/yt1",
                                              "https://music.youtube.com/watch?v=yt2",
                                              "https://soundcloud.com/a/b",
                                              "https://www.deezer.com/track/9", "Bicep"}));
    // The list item came first, so it keeps its title and artist.
    EXPECT_EQ(r.requests[0].title, "Song 0");
    EXPECT_EQ(r.requests[2].direct_source, "youtube");
    EXPECT_EQ(r.requests[4].direct_source, "soundcloud");
    EXPECT_EQ(r.requests[5].direct_source, "deezer");
    EXPECT_NE(std::find(log_.begin(), log_.end(), "1 tracks from pasted text (artist - title)."),
              log_.end());
}

// YouTube links stay ahead of Deezer even when pasted after one, and a deezer.page.link short link
// still counts as Deezer.
TEST_F(Resolve, YoutubeLinksComeBeforeDeezerWhateverThePasteOrder) {
    const auto r =
        resolve("https://youtu.be/a\nhttps://deezer.page.link/x\nhttps://m.youtube.com/watch?v=b");
    ASSERT_EQ(r.requests.size(), 3u);
    EXPECT_EQ(r.requests[0].url, "https://youtu.be/a");
    EXPECT_EQ(r.requests[1].url, "https://m.youtube.com/watch?v=b");
    EXPECT_EQ(r.requests[2].direct_source, "deezer");
}

// Broken fails with 500, Empty has no tracks but a name, and NoScript has no data script. Only
// Friday adds tracks, yet the set is named after Empty, the first list that gave a name.
TEST_F(Resolve, EmptyListStillNamesTheSetAndFailuresCostOnlyThatList) {
    const auto r = resolve(
        "https://open.spotify.com/playlist/Broken\n"
        "https://open.spotify.com/playlist/Empty\n"
        "https://open.spotify.com/album/NoScript\n"
        "https://open.spotify.com/playlist/Friday");
    EXPECT_EQ(r.set_name, "Empty But Named");
    EXPECT_EQ(r.requests.size(), 3u);
    // The call rfind(x, 0) == 0 is a starts-with test; log_[1] is the line after the first
    // "Reading…" line.
    EXPECT_EQ(log_[1].rfind("  could not read the list: HTTP Error 500", 0), 0u) << log_[1];
}

// The warning starts at exactly 100 items, the most the public page shows.
TEST_F(Resolve, HundredItemsWarnNinetyNineDoNot) {
    EXPECT_EQ(resolve("open.spotify.com/playlist/NinetyNine").warning, std::nullopt);
    const auto r = resolve("open.spotify.com/playlist/Hundred");
    ASSERT_TRUE(r.warning);
    EXPECT_EQ(r.warning->rfind("Spotify publicly shows at most ~100 tracks.", 0), 0u);
    EXPECT_EQ(r.requests.size(), 100u);
}

// A line holding a link yields only the link. A numbered line with an en dash still splits into
// artist and title, and text with no separator yields nothing.
TEST_F(Resolve, TextLinesHoldingLinksAreNotSearches) {
    const auto r = resolve("Artist - Title https://www.youtube.com/watch?v=z\n02. Other – Song");
    ASSERT_EQ(r.requests.size(), 2u);
    EXPECT_EQ(r.requests[0].url, "https://www.youtube.com/watch?v=z");
    EXPECT_EQ(r.requests[1], TrackRequest::search("Other", "Song"));
    EXPECT_TRUE(resolve("nothing useful here").requests.empty());
}

// A single-track link gets only its id, with no fetch and no log line. track_info fetches the page
// later, decodes the title and takes the artist from the first part of og:description.
TEST_F(Resolve, SingleTracksAreLookedUpOnlyOnDemand) {
    const auto r = resolve("https://open.spotify.com/track/ABC123");
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0], TrackRequest::spotify("ABC123", std::nullopt, std::nullopt));
    EXPECT_TRUE(log_.empty());
    const auto [artist, title] = spotify::track_info("ABC123");
    EXPECT_EQ(artist, "Daft Punk");
    EXPECT_EQ(title, "Don't Stop & Go");
}

// _meta matches the property attribute by its exact name and decodes entities; a tag that is
// missing gives nullopt.
TEST(SpotifyMeta, ExactMarkupOnly) {
    const std::string page =
        R"(<meta property="og:title" content="A &amp; B"><meta name="x" content="y">)";
    EXPECT_EQ(spotify::_meta(page, "og:title"), "A & B");
    EXPECT_EQ(spotify::_meta(page, "og:image"), std::nullopt);
}
