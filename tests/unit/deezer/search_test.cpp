// Searching Deezer's public API (a local stand-in) and ranking what it answers.

#include <gtest/gtest.h>

#include "djcore/deezer/search.hpp"
#include "djcore/net/http.hpp"
#include "fake_deezer.hpp"

// The using-directives stay inside: unity builds put other tests in the same file.
namespace deezer_search_test {

using namespace djcore::deezer;
using nlohmann::json;

namespace {

// Builds a Candidate with empty isrc and link, in the aggregate's order id, artist, title,
// duration, isrc, link.
Candidate track(std::string artist, std::string title, std::optional<double> duration = {},
                std::string id = "1") {
    return {std::move(id), std::move(artist), std::move(title), duration, "", ""};
}

}  // namespace

// As these rows show: exact artist 40, contained 20; exact title 40, contained 15; minus one per
// place in the answer. Within 4 s of the target adds 30, at 5 and at 30 s nothing changes, at 31 s
// 40 is taken.
TEST(DeezerRank, Scores) {
    struct Case {
        const char* what;
        Candidate candidate;
        std::size_t index;
        const char* want_title;
        std::optional<double> target;
        int score;
    };
    const Case cases[] = {
        {"exact artist and title", track("Artist", "Song"), 0, "Song", {}, 80},
        {"later in the API's answer", track("Artist", "Song"), 3, "Song", {}, 77},
        {"artist only contained", track("Artist feat. Guest", "Song"), 0, "Song", {}, 60},
        {"no artist named", track("", "Song"), 0, "Song", {}, 40},
        {"title only contained", track("Artist", "Songbird"), 0, "Song", {}, 55},
        {"extended mix not wanted", track("Artist", "Song (Extended Mix)"), 0, "Song", {}, 5},
        {"extended mix wanted",
         track("Artist", "Song (Extended Mix)"),
         0,
         "Song (Extended Mix)",
         {},
         80},
        {"radio edit not wanted", track("Artist", "Song (Radio Edit)"), 0, "Song", {}, -45},
        {"4 s off the target", track("Artist", "Song", 204), 0, "Song", 200.0, 110},
        {"5 s off", track("Artist", "Song", 195), 0, "Song", 200.0, 80},
        {"30 s off", track("Artist", "Song", 230), 0, "Song", 200.0, 80},
        {"31 s off", track("Artist", "Song", 169), 0, "Song", 200.0, 40},
        {"no target", track("Artist", "Song", 169), 0, "Song", {}, 80},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_score(c.candidate, c.index, "Artist", c.want_title, c.target), c.score)
            << c.what;
    }
}

TEST(DeezerRank, BestFirstAndEqualScoresInTheApisOrder) {
    // Index 0 scores 15 (title contained) and index 5 scores 20 - 5 (artist contained): a tie.
    const std::vector<Candidate> answer = {
        track("Nobody", "Song Two", {}, "tie-first"),
        track("Artist", "Song (Live)", {}, "live"),
        track("X", "Y", {}, "x2"),
        track("X", "Y", {}, "x3"),
        track("Artist", "Song", {}, "exact"),
        track("The Artist", "Other", {}, "tie-second"),
    };
    std::vector<std::string> order;
    // Ranked without a target duration; x2 comes before x3 because each later place costs a point.
    for (const auto& c : _rank(answer, "Artist", "Song", {})) order.push_back(c.id);
    EXPECT_EQ(order,
              (std::vector<std::string>{"exact", "tie-first", "tie-second", "live", "x2", "x3"}));
}

class DeezerSearch : public korvel_test::TempHomeTest {
  protected:
    // Built under the temporary home; its constructor also redirects api.deezer.com.
    korvel_test::FakeDeezer dz{home() / "env"};
};

TEST_F(DeezerSearch, AsksThePublicApiAndReadsItsCandidates) {
    // The second entry lacks artist, duration, isrc and link: it reads with an empty artist and a
    // link built from its id.
    dz.answer({{"data",
                {{{"id", 3135556},
                  {"title", "Around the World"},
                  {"duration", 429},
                  {"isrc", "GBDUW0000059"},
                  {"link", "https://www.deezer.com/track/3135556"},
                  {"artist", {{"id", 27}, {"name", "Daft Punk"}}}},
                 {{"id", 7}, {"title", "Bare"}}}}});
    // Artist and title are joined with a space; the ampersand arrives whole in q, so the value is
    // URL-encoded.
    const auto found = deezer_search("Daft Punk", "Around the World & Back", 5);
    EXPECT_EQ(dz.last_query(), "Daft Punk Around the World & Back");
    EXPECT_EQ(dz.last_limit(), "5");
    EXPECT_EQ(dz.last_user_agent(), "Mozilla/5.0");
    EXPECT_EQ(found, (std::vector<Candidate>{
                         {"3135556", "Daft Punk", "Around the World", 429.0, "GBDUW0000059",
                          "https://www.deezer.com/track/3135556"},
                         {"7", "", "Bare", {}, "", "https://www.deezer.com/track/7"}}));

    // With an empty artist the query is just the title, and the default limit is 8.
    deezer_search("", "Only Title");
    EXPECT_EQ(dz.last_query(), "Only Title");
    EXPECT_EQ(dz.last_limit(), "8");
}

TEST_F(DeezerSearch, FailuresFindNothing) {
    // A non-JSON body, an error object and an unreachable host each yield an empty list rather
    // than an exception.
    dz.answer_raw("<html>busy</html>");
    EXPECT_TRUE(deezer_search("A", "B").empty());
    dz.answer({{"error", {{"message", "Quota limit exceeded"}}}});
    EXPECT_TRUE(deezer_search("A", "B").empty());
    EXPECT_FALSE(best_match("A", "B").has_value());
    djcore::net::set_host_map({}, true);  // the API out of reach
    EXPECT_TRUE(deezer_search("A", "B").empty());
}

// Without a target, the radio edit at index 0 loses to the plain title at index 1 unless the
// wanted title names it.
TEST_F(DeezerSearch, BestMatchSkipsTheUnaskedRadioEdit) {
    dz.answer({{"data",
                {{{"id", 1}, {"title", "Song (Radio Edit)"}, {"artist", {{"name", "Artist"}}}},
                 {{"id", 2}, {"title", "Song"}, {"artist", {{"name", "Artist"}}}}}}});
    EXPECT_EQ(best_match("Artist", "Song")->id, "2");
    EXPECT_EQ(best_match("Artist", "Song (Radio Edit)")->id, "1");
}

}  // namespace deezer_search_test
