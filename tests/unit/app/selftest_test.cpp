/*
 * Runs korvel::selftest against a local HTTP server mapped in for open.spotify.com. It checks that
 * the report lines come in order and the exit code is 0, then that with no host reachable it fails
 * with code 1 and a failure line.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "djcore/net/http.hpp"
#include "korvel/selftest.hpp"
#include "support/local_http.hpp"
#include "support/temp_home.hpp"

class SelfTest : public korvel_test::TempHomeTest {};

TEST_F(SelfTest, PrintsEveryLineInOrderAndFailsWithoutTheSpotifyPage) {
    korvel_test::LocalHttpServer spotify;
    // Any /track/<id> page answers with an og:title meta tag.
    spotify.server().Get(R"(/track/(\w+))", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<meta property="og:title" content="Song"/>)", "text/html");
    });
    spotify.start();
    djcore::net::set_host_map({{"open.spotify.com", spotify.base()}}, true);
    std::ostringstream out;
    EXPECT_EQ(korvel::selftest(out), 0) << out.str();
    const std::string text = out.str();
    std::size_t at = 0;
    // Each line is searched from the previous match, so the lines must appear in this order.
    for (const char* line :
         {"Korvel DJ v", "core.FFMPEG = ", "ffmpeg : ffmpeg version", "yt-dlp : ", "deezer : ",
          "fftw   : ", "sampler: ", "groove_worker: ", "samples_source: OK", "ui     : OK",
          "settings: ", "SSL/Spotify lookup OK: ", "SELFTEST OK"}) {
        const auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }

    djcore::net::set_host_map({}, true);  // no page to reach, as without internet
    std::ostringstream offline;
    EXPECT_EQ(korvel::selftest(offline), 1);
    EXPECT_EQ(offline.str().find("SELFTEST OK"), std::string::npos);
    EXPECT_NE(offline.str().find("SELFTEST FAILED: "), std::string::npos);
    // Clears the host map again so later tests do not reach the local server.
    djcore::net::set_host_map({}, false);
}
