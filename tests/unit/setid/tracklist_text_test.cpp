/*
 * Checks how tracklist text is turned into entries with an optional start in seconds, an optional
 * artist and an optional title. The sources are single lines, whole pasted texts, chapter lists
 * and timed comments. Each test feeds hand-written input to one parser and compares the resulting
 * fields, so an expected value here is the contract the parser must keep.
 */
#include <gtest/gtest.h>

#include "djcore/setid/tracklist_text.hpp"

using namespace djcore::setid;

namespace {

// One input line and the fields it must produce; nullopt means the parser has to leave that field
// empty, not fill it with an empty string.
struct LineCase {
    const char* line;
    std::optional<double> start;
    std::optional<std::string> artist;
    std::optional<std::string> title;
};

}  // namespace

// Times are read as seconds, so "12:34" gives 12*60+34 = 754 and "[1:02:03]" gives 3600+120+3 =
// 3723. A time inside the title, as in "Remix 12:34 Version", sets no start. An "ID" title leaves
// the title empty, and "X by Y" puts Y as the artist.
TEST(TracklistText, LineRules) {
    const LineCase cases[] = {
        {"12:34 Artist - Title", 754, "Artist", "Title"},
        {"[1:02:03] Artist – Title", 3723, "Artist", "Title"},
        {"Artist - Title (12:34)", 754, "Artist", "Title"},
        {"Artist - Remix 12:34 Version", std::nullopt, "Artist", "Remix 12:34 Version"},
        {"03. Artist – Title [Some Records]", std::nullopt, "Artist", "Title"},
        {"Artist - Title (Direct Edit)", std::nullopt, "Artist", "Title"},  // "Direct" has "rec"
        {"#12 Artist - Title", std::nullopt, "Artist", "Title"},
        {"• Artist - Title", std::nullopt, "Artist", "Title"},
        {"7) Artist - Title", std::nullopt, "Artist", "Title"},
        {"45:00 ID", 2700, std::nullopt, std::nullopt},
        {"Artist - ID", std::nullopt, "Artist", std::nullopt},
        {"Title by Artist", std::nullopt, "Artist", "Title"},
        {"Artist - Stand by Me", std::nullopt, "Artist", "Stand by Me"},
        {"Artist – Stand by Me", std::nullopt, "Stand by Me", "Artist"},
        // Unicode digits, dashes and blanks.
        {"١٢:٣٤ Artist — Title", 754, "Artist", "Title"},
        {"0３. Ârtist\u00A0–\u00A0Tïtle", std::nullopt, "Ârtist", "Tïtle"},
        {"  [01:00:00]  DJ Ünïcode - Night Drive  ", 3600, "DJ Ünïcode", "Night Drive"},
    };
    // ASSERT stops the whole test at the first line that does not give exactly one entry, so the
    // field checks never index an empty result.
    for (const auto& c : cases) {
        const auto entries = parse_tracklist_text(c.line);
        ASSERT_EQ(entries.size(), 1u) << c.line;
        EXPECT_EQ(entries[0].start, c.start) << c.line;
        EXPECT_EQ(entries[0].artist, c.artist) << c.line;
        EXPECT_EQ(entries[0].title, c.title) << c.line;
        // raw must equal the input untouched, including the padding that the parsed fields lose.
        EXPECT_EQ(entries[0].raw, c.line);
    }
}

// Each of these must give no entry at all: a bare ID, a link, a file path, a hyphen with no spaces
// around it, empty or blank text, a bare time, and "A - B".
TEST(TracklistText, LinesThatGiveNothing) {
    for (const char* line : {"ID", "https://youtu.be/x Artist - Title", "/Users/dj/Music/a.mp3",
                             "~/Music", "Artist-Title", "", "   ", "12:34", "A - B"}) {
        EXPECT_TRUE(parse_tracklist_text(line).empty()) << line;
    }
}

TEST(TracklistText, TextTracksKeepLineOrderAndNeedArtistAndTitle) {
    // The heading has no spaced separator, the CRLF line end must not leave a stray character
    // behind, the "ID" track lacks a title and the link line gives nothing, so only two pairs
    // remain, in line order.
    const std::string text =
        "Friday warm-up\r\n"
        "1. Bicep - Glue\n"
        "2. Artist - ID\n"
        "3. Fred again.. – Delilah (pull me out of this)\n"
        "https://www.youtube.com/watch?v=abc Someone - Something\n";
    EXPECT_EQ(parse_text_tracks(text),
              (std::vector<ArtistTitle>{{"Bicep", "Glue"},
                                        {"Fred again..", "Delilah (pull me out of this)"}}));
}

// A spaced dash splits into artist and title with blanks trimmed. With no separator there is no
// artist and the whole text becomes the title. " BY " matches in any case and puts the right-hand
// side as the artist.
TEST(TracklistText, SplitArtistTitle) {
    EXPECT_EQ(_split_artist_title("  A  -  B "),
              std::make_pair(std::optional<std::string>("A"), std::string("B")));
    EXPECT_EQ(_split_artist_title("Just a title"),
              std::make_pair(std::optional<std::string>(), std::string("Just a title")));
    EXPECT_EQ(_split_artist_title("A BY B"),
              std::make_pair(std::optional<std::string>("B"), std::string("A")));
}

// Chapters without a separator ("Intro") and blank ones are dropped. An untimed chapter gets start
// 0.0 instead of staying empty.
TEST(TracklistText, ChaptersNeedASeparator) {
    const auto entries = chapters_to_tracks({{60.0, "Artist - Title"},
                                             {std::nullopt, "Intro"},
                                             {std::nullopt, "Other - Song"},
                                             {5.0, "   "}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].start, 60.0);
    EXPECT_EQ(entries[1].start, 0.0);
    EXPECT_EQ(entries[1].artist, "Other");
}

// Comment times are in milliseconds (61500 becomes 61.5 s). The user handle, the trailing "!!!
// banger", the HTML entity and the "out now" note are removed. The bare question, the remark and
// the untimed comment give nothing, and the "ID?" prefix stays in the artist.
TEST(TracklistComments, CommentsBecomeTimedEntries) {
    const std::vector<CommentRecord> comments = {
        {61500, "@dj.fan-1: Artist - Title!!! banger", "u1"},
        {1000, "track id?", "u2"},
        {2000, "the levels are low", "u3"},
        {3000, "ID? Some One - Tune", "u4"},
        {4000, "Label Act - Song - out now on vinyl", "u5"},
        {std::nullopt, "No Time - Given", "u6"},
        {5000, "Rock &amp; Roll - Band Name", "u7"},
    };
    const auto entries = comments_to_tracks(comments);
    // The four survivors are ordered by start (3000, 4000, 5000 and 61500 ms), not by their order
    // in the input.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].start, 3.0);
    EXPECT_EQ(entries[0].artist, "ID? Some One");
    EXPECT_EQ(entries[1].start, 4.0);
    EXPECT_EQ(entries[1].title, "Song");
    EXPECT_EQ(entries[2].artist, "Rock & Roll");
    EXPECT_EQ(entries[3].start, 61.5);
    EXPECT_EQ(entries[3].artist, "Artist");
    EXPECT_EQ(entries[3].title, "Title");
    for (const auto& e : entries) EXPECT_EQ(e.source, "reacties");
    // The same line in a description keeps its release note.
    EXPECT_EQ(parse_tracklist_text("Label Act - Song - out now on vinyl").at(0).title,
              "Song - out now on vinyl");
}

// Both comments name the same track, so they merge: the start is the smaller of 120 s and 90 s,
// and the title is the longer one, which keeps the mix name.
TEST(TracklistComments, DuplicatesMergeToEarliestStartAndLongestTitle) {
    const auto entries = comments_to_tracks(
        {{120000, "Artist - Title", {}}, {90000, "Artist - Title (Extended Mix)", {}}});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].start, 90.0);
    EXPECT_EQ(entries[0].title, "Title (Extended Mix)");
}

// dedupe_listed puts timed entries first by rising start (100 before 300), then untimed ones in
// the order they were given.
TEST(TracklistComments, DedupeSortsTimedFirstThenFirstSeen) {
    std::vector<ListedEntry> in = {
        {std::nullopt, "Zed", "Untimed One", "", {}},
        {300.0, "Bee", "Later", "", {}},
        {std::nullopt, "Ann", "Untimed Two", "", {}},
        {100.0, "Cee", "Earlier", "", {}},
    };
    const auto out = dedupe_listed(in);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].artist, "Cee");
    EXPECT_EQ(out[1].artist, "Bee");
    EXPECT_EQ(out[2].artist, "Zed");
    EXPECT_EQ(out[3].artist, "Ann");
    // The expected key shows that spaces and the hyphen are removed, the text is lowercased and
    // "é" is dropped rather than folded to "e".
    EXPECT_EQ(_norm_name("Café Hi-Fi Mix"), "cafhifimix");
}
