/*
 * Checks how recognition hits become a timed list of items, and how that list is filled from a
 * published tracklist and printed. merge_hits groups hits into runs of one song and drops stray
 * single hits. It places each item by its hits' start estimates and ends it 12 s past its last
 * hit, closing short gaps and turning long ones into unknown items. combine_with_tracklist then
 * fills unknown stretches, or sits listed tracks beside low-confidence hits. The output functions
 * make lines, a tracklist and a set name, and summary reduces items to one comparable string.
 */
#include <gtest/gtest.h>

#include "djcore/common/clock.hpp"
#include "djcore/setid/combine.hpp"
#include "djcore/setid/merge.hpp"
#include "djcore/setid/set_output.hpp"

using namespace djcore::setid;

namespace {

// Builds a recognized hit at time t, with artist and title defaulting to 'Artist <key>' and 'Song
// <key>'. As the median case shows, t − offset is taken as the song's start in the set.
HitRecord hit(double t, const char* key, std::optional<double> offset = std::nullopt,
              const char* artist = nullptr, const char* title = nullptr) {
    HitRecord h;
    h.t = t;
    h.ok = true;
    h.key = key;
    h.offset = offset;
    h.artist = artist ? artist : std::string("Artist ") + key;
    h.title = title ? title : std::string("Song ") + key;
    return h;
}

// A fragment that recognized nothing: only t is set.
HitRecord miss(double t) {
    HitRecord h;
    h.t = t;
    return h;
}

// "A 0-192" style summary of items.
std::string summary(const std::vector<Item>& items) {
    // Start and end are truncated to whole seconds, so 97.5 would print as 97.
    std::string out;
    for (const auto& it : items) {
        if (!out.empty()) out += " | ";
        out += (it.unknown ? std::string("?") : it.title) + " " +
               std::to_string(static_cast<int>(it.start)) + "-" +
               std::to_string(static_cast<int>(it.end));
    }
    return out;
}

ListedEntry entry(std::optional<double> start, const char* artist, const char* title,
                  std::optional<std::string> source = std::nullopt) {
    return {start, std::string(artist), std::string(title), "", source};
}

}  // namespace

// Hits come 30 s apart and an item ends 12 s after its last hit, so hits up to 180 give 0-192. A
// duration of 0 adds no unknown tail.
TEST(MergeHits, RunsCleaningAndTimes) {
    struct Case {
        const char* name;
        std::vector<HitRecord> hits;
        double duration;
        const char* expected;
    };
    // In the median case the estimates are 100−5 = 95, 130−33 = 97 and 160−20 = 140. A therefore
    // starts at 97, and the 97 s before it become unknown. In the single-hit case, B at 690 with
    // offset 190 would have begun at 500, so it is dropped, and the 28 s after 672 add no tail. In
    // the gap cases A ends at 42 and B starts at 102 or 103: a 60 s gap is closed by stretching A,
    // but 61 s is not.
    const Case cases[] = {
        {"sandwiched single hits are dropped",
         {hit(0, "A"), hit(30, "A"), hit(60, "A"), hit(90, "B"), hit(120, "C"), hit(150, "A"),
          hit(180, "A")},
         0,
         "Song A 0-192"},
        {"a single hit whose song began well before the track drops",
         {hit(600, "A", 0), hit(630, "A", 30), hit(660, "A", 60), hit(690, "B", 190)},
         700,
         "? 0-600 | Song A 600-672"},
        {"median start of the estimates",
         {hit(100, "A", 5), hit(130, "A", 33), hit(160, "A", 20)},
         0,
         "? 0-97 | Song A 97-172"},
        {"a start before the previous end moves to the later of end and first hit − step",
         {hit(0, "A"), hit(30, "A"), hit(60, "A"), hit(120, "B", 100), hit(150, "B", 130)},
         0,
         "Song A 0-90 | Song B 90-162"},
        {"a 60 s gap is closed",
         {hit(0, "A"), hit(30, "A"), hit(102, "B", 0), hit(132, "B", 30)},
         0,
         "Song A 0-102 | Song B 102-144"},
        {"a 61 s gap becomes an unknown item",
         {hit(0, "A"), hit(30, "A"), hit(103, "B", 0), hit(133, "B", 30)},
         0,
         "Song A 0-42 | ? 42-103 | Song B 103-145"},
        {"misses make no runs; the tail of the set is unknown",
         {miss(0), hit(30, "A", 0), hit(60, "A", 30), miss(90), miss(120), miss(150)},
         300,
         "Song A 30-72 | ? 72-300"},
        {"hits further apart than 3 steps + 1 s start a new run of the same song",
         {hit(0, "A"), hit(30, "A"), hit(122, "A"), hit(152, "A")},
         0,
         "Song A 0-164"},
    };
    // In the overlap case B's estimates are 20, which is before A's end at 72, so B moves to
    // max(72, 120 − 30) = 90 and A stretches to meet it. In the last case 122 − 30 = 92 exceeds 3
    // × 30 + 1 = 91, so a second run of A starts. The two runs still come out as the single item
    // 0-164.
    for (const auto& c : cases)
        EXPECT_EQ(summary(merge_hits(c.hits, c.duration)), c.expected) << c.name;
}

// One 'Song' hit carrying an ISRC is followed by three 'Song (Extended Mix)' hits under another
// key. They form one item that takes the key and title of the three-hit version. The item counts
// all four hits, spans 0 to 90 and is rated hoog.
TEST(MergeHits, VersionsOfOneSongJoinUnderTheStrongerName) {
    auto h1 = hit(0, "S", std::nullopt, "Artist", "Song");
    h1.isrc = "ISRC1";
    const auto items = merge_hits({h1, hit(30, "X", std::nullopt, "Artist", "Song (Extended Mix)"),
                                   hit(60, "X", std::nullopt, "Artist", "Song (Extended Mix)"),
                                   hit(90, "X", std::nullopt, "Artist", "Song (Extended Mix)")},
                                  0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Song (Extended Mix)");
    EXPECT_EQ(items[0].key, "X");
    EXPECT_EQ(items[0].hits, 4);
    EXPECT_EQ(items[0].confidence, "hoog");
    EXPECT_EQ(items[0].first_hit, 0);
    EXPECT_EQ(items[0].last_hit, 90);
}

// A lib: key gives source bibliotheek. The run's variant is used although only its second hit has
// one, while the album on that second hit is not used. Z, a lone hit at 200, stays as a shazam
// item rated laag. The 158 s between A's end at 42 and 200 becomes an unknown item with source gat
// and confidence geen.
TEST(MergeHits, ItemFieldsComeFromTheRun) {
    auto a = hit(0, "lib:7", 0);
    a.variant = std::nullopt;
    auto b = hit(30, "lib:7", 30);
    b.variant = "r0.94";
    b.album = "ignored, not the first hit";
    const auto items = merge_hits({a, b, hit(200, "Z", 0)}, 0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].source, "bibliotheek");
    EXPECT_EQ(items[0].variant, "r0.94");
    EXPECT_FALSE(items[0].album);
    EXPECT_EQ(items[2].source, "shazam");
    EXPECT_EQ(items[2].confidence, "laag");
    EXPECT_EQ(items[1].confidence, "geen");
    EXPECT_EQ(items[1].source, "gat");
}

// Names match across suffixes such as '(Radio Edit)' or ' - Remix' and across a 'feat.' credit. An
// empty artist matches only on the second run, so argument order matters.
TEST(SameSong, NamesOfVersions) {
    struct Case {
        const char *aa, *at, *ba, *bt;
        bool same;
    };
    const Case cases[] = {
        {"Artist", "Song", "Artist", "Song (Radio Edit)", true},
        {"Artist feat. X", "Song", "Artist", "Song - Remix", true},
        {"Artist", "Song", "", "Song", true},
        {"", "Song", "Artist", "Song", false},
        {"Artist", "Song", "Other", "Song", false},
        {"Artist", "Song", "Artist", "Other", false},
    };
    for (const auto& c : cases) {
        djcore::setid::Run a{"a", {hit(0, "a", std::nullopt, c.aa, c.at)}, 0, 0};
        djcore::setid::Run b{"b", {hit(30, "b", std::nullopt, c.ba, c.bt)}, 30, 30};
        EXPECT_EQ(_same_song(a, b), c.same) << c.aa << " " << c.at << " / " << c.ba << " " << c.bt;
    }
}

// merge_hits leaves a 958 s unknown item between A and B, and the 58 s after 1042 make no tail.
// The gap is then narrowed by hand to 600-900. One, at 570, is the latest entry before the gap and
// starts at 600. Two runs from 700 to the gap's end. Three at 950 lies outside the gap, and the
// untimed entry is ignored. The entry naming the already recognized Song A adds no item.
TEST(CombineWithTracklist, ListFillsGapsAndSitsBesideUncertainHits) {
    auto items =
        merge_hits({hit(0, "A", 0), hit(30, "A", 30), hit(1000, "B", 0), hit(1030, "B", 30)}, 1100);
    ASSERT_EQ(summary(items), "Song A 0-42 | ? 42-1000 | Song B 1000-1042");
    items[1].start = 600;
    items[1].end = 900;
    const std::vector<ListedEntry> listed = {
        entry(570, "L1", "One"), entry(700, "L2", "Two"), entry(950, "L3", "Three"),
        entry(std::nullopt, "No", "Time"), entry(650, "Artist A", "Song A")};
    EXPECT_EQ(summary(combine_with_tracklist(items, listed, 1100)),
              "Song A 0-42 | One 600-700 | Two 700-900 | Song B 1000-1042");
}

// Both entries start before the gap at 600. Two, the later one, fills the whole gap. One would end
// at 570, before the gap begins, so it is left out rather than given an end before its start.
TEST(CombineWithTracklist, EntriesBeforeTheGapNeverMakeNegativeItems) {
    Item gap;
    gap.start = 600;
    gap.end = 900;
    gap.unknown = true;
    Item track;
    track.start = 0;
    track.end = 600;
    track.title = "Known";
    track.confidence = "hoog";
    const auto out = combine_with_tracklist(
        {track, gap}, {entry(550, "L1", "One"), entry(570, "L2", "Two")}, 900);
    EXPECT_EQ(summary(out), "Known 0-600 | Two 600-900");
    for (const auto& it : out) EXPECT_LT(it.start, it.end);
}

// With only an unknown stretch, each timed entry runs to the next entry's start and the last one
// runs to the duration, 1000. These items are rated lijst, with source beschrijving unless the
// entry names its own, as reacties does here.
TEST(CombineWithTracklist, WithoutRecognitionTheListIsTheResult) {
    Item gap;
    gap.end = 1000;
    gap.unknown = true;
    const auto out = combine_with_tracklist(
        {gap}, {entry(0, "A", "One"), entry(330, "B", "Two"), entry(660, "C", "Three", "reacties")},
        1000);
    EXPECT_EQ(summary(out), "One 0-330 | Two 330-660 | Three 660-1000");
    EXPECT_EQ(out[0].confidence, "lijst");
    EXPECT_EQ(out[0].source, "beschrijving");
    EXPECT_EQ(out[2].source, "reacties");
}

// The laag hit for 100-200 stays, and Listed, which covers the hit's start from 90, is added
// beside it up to 200. The entry naming the hit's own song as an edit, the repeat of Listed at 150
// and Too Early at 60 add nothing.
TEST(CombineWithTracklist, UncertainHitGetsTheListedTrackOfItsSpanBesideIt) {
    Item single;
    single.start = 100;
    single.end = 200;
    single.artist = "Someone";
    single.title = "Maybe Tonight";
    single.confidence = "laag";
    const auto out = combine_with_tracklist(
        {single},
        {entry(90, "Other", "Listed"), entry(110, "Someone", "Maybe Tonight (Edit)"),
         entry(150, "Other", "Listed"), entry(60, "Too", "Early")},
        200);
    EXPECT_EQ(summary(out), "Maybe Tonight 100-200 | Listed 90-200");
}

TEST(ItemsOutput, LinesAndTracklist) {
    Item a;
    a.artist = "A";
    a.title = "X";
    a.confidence = "hoog";
    Item b = a;
    b.artist = "a";
    b.title = "x";
    Item gap;
    gap.unknown = true;
    gap.end = 75;
    Item only_title;
    only_title.title = "Lonely";
    // a and b differ only in letter case, so one line is left, and the unknown gap gives none. The
    // index set chooses which items print: {2} keeps only the title-only item, printed with no
    // artist or dash.
    EXPECT_EQ(items_to_lines({a, b, gap}), std::vector<std::string>{"A - X"});
    EXPECT_EQ(items_to_lines({a, gap, only_title}, std::set<std::size_t>{2}),
              std::vector<std::string>{"Lonely"});

    Item listed;
    listed.start = 3723;
    listed.artist = "Artist";
    listed.title = "Title";
    listed.confidence = "lijst";
    listed.source = "reacties";
    Item single = listed;
    single.confidence = "laag";
    single.source = "shazam";
    SetInfo info;
    info.title = "Mix";
    info.uploader = "DJ";
    info.url = "https://example.com/m";
    // The tracklist opens with the title, 'door' and the uploader, the link and a blank line. The
    // gap prints as ID - ID with its end, 75 s shown as 01:15. A listed item says where it came
    // from, and a laag hit is marked (?). 3723 s prints as 1:02:03.
    EXPECT_EQ(items_to_tracklist({gap, listed, single}, &info),
              "Mix\ndoor DJ\nhttps://example.com/m\n\n"
              "00:00  ID - ID  (onbekend tot 01:15)\n"
              "1:02:03  Artist - Title  [uit reacties]\n"
              "1:02:03  Artist - Title  (?)\n");
}

// A title is cut at '|' when text comes before it, otherwise the bar becomes '_', and ':' also
// becomes '_'. An empty title, one of only dots, and no info at all fall back to 'Set ' with
// today's local date.
TEST(ItemsOutput, SetNames) {
    const std::string today = "Set " + djcore::local_time_text("%Y-%m-%d");
    struct Case {
        const char* title;
        std::string expected;
    };
    const Case cases[] = {
        {"Club Night: Someone | Live at Somewhere", "Club Night_ Someone"},
        {"", today},
        {"| only after the bar", "_ only after the bar"},
        {"Boiler Room Berlin: A Very Long Name Here (Live from the",
         "Boiler Room Berlin_ A Very Long Name"},
        {"An Extremely Long Set Title That Keeps Going On And On Forever",
         "An Extremely Long Set Title That Keeps Going On"},
        {"...", today},
    };
    for (const auto& c : cases) {
        SetInfo info;
        info.title = c.title;
        EXPECT_EQ(set_name_from_info(&info), c.expected) << c.title;
    }
    EXPECT_EQ(set_name_from_info(nullptr), today);
}
