/*
 * Starts a local HTTP server with routes for a page, a non-UTF-8 body, redirects, a 404 and a POST
 * echo. It then maps two outside host names onto that server with a strict host map, so the fetch
 * helpers under test never leave the machine. Each test calls tools::_fetch, _fetch_bytes,
 * net::map_url or net::send against those mapped names. TearDown resets the map to empty and
 * non-strict, so no mapping carries into a later test. The TLS test runs without the fixture and
 * checks the process-wide CA bundle setup.
 */
#include <gtest/gtest.h>

#include "djcore/net/http.hpp"
#include "djcore/tools/web.hpp"
#include "support/local_http.hpp"

using namespace djcore;

class Http : public ::testing::Test {
  protected:
    // Routes are registered before start(), and the host map is installed only after it, since the
    // map is built from server_.base().
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
            // Echoes the User-Agent the client sent, so a test can check which agent the fetch
            // helpers use.
            res.set_content("agent=" + req.get_header_value("User-Agent"), "text/html");
        });
        s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            // The body ends in a lone byte that is not valid UTF-8, which separates text decoding
            // from raw byte reads.
            res.set_content(std::string("caf\xE9"), "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            // An absolute https redirect to the other mapped host: following it needs the map to
            // rewrite cdn.example.test too, and the query x=1 has to survive up to /final.
            res.set_redirect("https://cdn.example.test/final?x=1");
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            // Redirect targets with non-http schemes, used by the scheme test below.
            res.set_redirect("file:///etc/passwd");
        });
        s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1:1/secret");
        });
        s.Get("/final", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("final " + req.get_param_value("x"), "text/plain");
        });
        s.Get("/missing",
              [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/json");
        });
        server_.start();
        // The cdn entry ends in "/", so the redirect test also covers joining a path onto a base
        // with a trailing slash.
        net::set_host_map(
            {{"api.example.test", server_.base()}, {"cdn.example.test", server_.base() + "/"}},
            /*strict=*/true);
    }
    void TearDown() override { net::set_host_map({}, false); }

    korvel_test::LocalHttpServer server_;
};

TEST_F(Http, MappedHostsAreServedLocallyWithTheBrowserAgent) {
    // Host matching ignores case, and an explicit :443 is treated like the default port.
    EXPECT_EQ(tools::_fetch("https://api.example.test/page"), "agent=Mozilla/5.0");
    EXPECT_EQ(tools::_fetch("https://API.example.test:443/page"), "agent=Mozilla/5.0");
    // map_url swaps only scheme and host for the base and keeps the path and query.
    EXPECT_EQ(net::map_url("https://api.example.test/a?b=1"), server_.base() + "/a?b=1");
}

TEST_F(Http, RedirectsAreFollowedThroughTheMap) {
    EXPECT_EQ(tools::_fetch("https://api.example.test/moved"), "final 1");
}

TEST_F(Http, RedirectsLeaveHttpNeverEvenWithAnOpenMap) {
    // A non-strict map, so a refusal can come only from the redirect scheme rule and not from an
    // unmapped host.
    net::set_host_map({{"api.example.test", server_.base()}}, /*strict=*/false);
    for (const char* path : {"/to-file", "/to-ftp"}) {
        try {
            tools::_fetch_bytes(std::string("https://api.example.test") + path);
            FAIL() << path << " must be refused";
        } catch (const net::NetworkError& e) {
            EXPECT_NE(std::string(e.what()).find("only http and https are followed"),
                      std::string::npos)
                << e.what();
        }
    }
    // A file: URL given directly is refused as well, not only when it arrives as a redirect
    // target.
    EXPECT_THROW(tools::_fetch("file:///etc/passwd"), net::NetworkError);
}

TEST_F(Http, TextIsDecodedAsUtf8WhileBytesStayRaw) {
    // _fetch replaces the invalid byte with a replacement sequence, while _fetch_bytes returns the
    // body unchanged.
    EXPECT_EQ(tools::_fetch("https://api.example.test/latin1"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(tools::_fetch_bytes("https://api.example.test/latin1"), std::string("caf\xE9"));
}

TEST_F(Http, ErrorStatusesAndRefusedHostsAreErrors) {
    try {
        tools::_fetch("https://api.example.test/missing");
        FAIL() << "a 404 must raise";
    } catch (const net::HttpStatusError& e) {
        // HttpStatusError carries the numeric status, so callers can tell a 404 from other
        // failures.
        EXPECT_EQ(e.status, 404);
    }
    // Strict map: an unmapped outside host is refused before any connection is tried.
    EXPECT_THROW(tools::_fetch("https://open.spotify.com/track/x"), net::NetworkError);
    // A string that does not parse as a URL also ends in NetworkError and not in another exception
    // type.
    EXPECT_THROW(tools::_fetch("not a url"), net::NetworkError);
}

TEST_F(Http, PostSendsTheBody) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = "https://api.example.test/echo";
    req.body = R"({"a":1})";
    req.headers = {{"Content-Type", "application/json"}};
    const auto res = net::send(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, req.body);
    // header() matches names without regard to case: the lowercase lookup finds the server's
    // Content-Type.
    EXPECT_EQ(res.header("content-type"), "application/json");
}

// init_tls has to yield a non-empty CA bundle and export SSL_CERT_FILE, so child processes use the
// same trust store as this process.
TEST(HttpTls, OneTrustStoreForProcessAndChildren) {
    net::init_tls();
    const std::string bundle = net::ca_bundle();
    ASSERT_FALSE(bundle.empty()) << "the ca-certificates package provides the bundle";
    ASSERT_NE(std::getenv("SSL_CERT_FILE"), nullptr);
}
