/*
 * Checks fetching SoundCloud comments, with requests for api-v2.soundcloud.com routed by
 * net::set_host_map to a local HTTP server. Track 42's page always answers with two comments and a
 * next_href to itself, so paging can end only at the page limit. Track 7 always fails with status
 * 500. Each request's client_id, limit and threaded values are recorded. The client id comes from
 * a downloader cache file that the tests write under the home folder.
 */
#include <gtest/gtest.h>

#include "djcore/net/http.hpp"
#include "djcore/setid/sc_comments.hpp"
#include "support/local_http.hpp"
#include "support/temp_home.hpp"

using namespace djcore;

class ScComments : public korvel_test::TempHomeTest {
  protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/tracks/42/comments", [this](const httplib::Request& req, httplib::Response& res) {
            seen_queries_.push_back(req.get_param_value("client_id") + "|" +
                                    req.get_param_value("limit") + "|" +
                                    req.get_param_value("threaded"));
            res.set_content(R"({"collection":[
                {"timestamp":61500,"body":"Artist - Title!!!","user":{"username":"fan"}},
                {"timestamp":null,"body":null,"user":null}],
              "next_href":"https://api-v2.soundcloud.com/tracks/42/comments?offset=2"})",
                            "application/json");
        });
        s.Get("/tracks/7/comments",
              [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        server_.start();
        net::set_host_map({{"api-v2.soundcloud.com", server_.base()}}, true);
    }
    void TearDown() override { net::set_host_map({}, false); }
    void cache_client_id(const std::string& json) {
        korvel_test::write_text(home() / ".cache/yt-dlp/soundcloud/client_id.json", json);
    }

    // Unset, so the client id is found under the home folder where cache_client_id writes it.
    korvel_test::ScopedEnv no_xdg_cache_{"XDG_CACHE_HOME", std::nullopt};
    korvel_test::LocalHttpServer server_;
    std::vector<std::string> seen_queries_;
    std::vector<std::string> log_;
    LogFn log = [this](const std::string& l) { log_.push_back(l); };
};

TEST_F(ScComments, ClientIdComesFromTheDownloaderCache) {
    // A bare string as short as 'short' is refused. The object form with a data field is accepted,
    // and so is the longer bare string used in the next test. Unreadable JSON yields no id.
    EXPECT_EQ(setid::_sc_client_id(), std::nullopt);
    cache_client_id(R"("short")");
    EXPECT_EQ(setid::_sc_client_id(), std::nullopt);
    cache_client_id(R"({"data": "abcdefghij123"})");
    EXPECT_EQ(setid::_sc_client_id(), "abcdefghij123");
    cache_client_id("{broken");
    EXPECT_EQ(setid::_sc_client_id(), std::nullopt);
}

TEST_F(ScComments, PagesFollowNextHrefWithTheClientIdAddedUpToTheLimit) {
    EXPECT_TRUE(setid::fetch_sc_comments("42", log).empty()) << "no client id, no request";
    EXPECT_TRUE(seen_queries_.empty());

    cache_client_id(R"("abcdefghij123")");
    // Three pages of two comments each. A comment whose fields are all null comes back with an
    // empty body and no time. The first request carries limit 200 and threaded 0.
    const auto comments = setid::fetch_sc_comments("42", log, 3);
    ASSERT_EQ(comments.size(), 6u);
    EXPECT_EQ(comments[0].t_ms, 61500);
    EXPECT_EQ(comments[0].user, "fan");
    EXPECT_EQ(comments[1].body, "");
    EXPECT_EQ(comments[1].t_ms, std::nullopt);
    ASSERT_EQ(seen_queries_.size(), 3u);
    EXPECT_EQ(seen_queries_[0], "abcdefghij123|200|0");
    EXPECT_EQ(seen_queries_[1], "abcdefghij123||");  // next pages: the API's own link + client id
    EXPECT_TRUE(log_.empty());
}

TEST_F(ScComments, AFailingPageIsLoggedOnceAndEndsPaging) {
    cache_client_id(R"("abcdefghij123")");
    // The 500 gives no comments and one log line, whose prefix is checked by rfind at position 0.
    EXPECT_TRUE(setid::fetch_sc_comments("7", log).empty());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("  reacties ophalen mislukt: ", 0), 0u);
}
