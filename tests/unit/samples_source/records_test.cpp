/*
 * Tests the record helpers. _norm reduces text to lower-case ASCII letters and digits, and
 * _char_score weighs a record. _merge joins records that name the same recording across sources,
 * and rank_records with originals_first orders and trims the list. cache_file_name names a cache
 * file from a kind and a key.
 */
#include <gtest/gtest.h>

#include "djcore/samples_source/lookup_cache.hpp"
#include "djcore/samples_source/records.hpp"

using namespace djcore::samples_source;

namespace {

// The braces follow the field order of SampleRecord: artist, title, year, direction, kind, source,
// popularity, url; kind is always sample here.
SampleRecord rec(std::string artist, std::string title, std::string direction,
                 std::string source = "genius", long long popularity = 0, std::string year = "",
                 std::string url = "") {
    return {std::move(artist), std::move(title),  std::move(year), std::move(direction),
            "sample",          std::move(source), popularity,      std::move(url)};
}

}  // namespace

TEST(SampleRecords, NormKeepsOnlyLowerCaseLettersAndDigitsSeparatedByOneBlank) {
    // Each run of other characters, accented letters included, becomes one blank, and blanks at
    // the ends are trimmed; input with nothing left gives an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  The Winstons -- Amen, Brother! ", "the winstons amen brother"},
        {"Beyoncé", "beyonc"},
        {"AC/DC", "ac dc"},
        {"2Pac (feat. X)", "2pac feat x"},
        {"???", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_norm(in), out) << in;
}

TEST(SampleRecords, ScoreAddsDirectionKindCappedPopularitySourceAndYear) {
    SampleRecord interpolation = rec("A", "B", "original", "genius", 50, "2009");
    interpolation.kind = "interpolatie";
    EXPECT_NEAR(_char_score(interpolation), 7.2, 1e-9);  // popularity 50/8 capped at 2.5

    SampleRecord merged = rec("A", "B", "sampled_by", "genius+musicbrainz", 4);
    // The expected 1.5 is 1.0 plus the popularity share of 4/8 = 0.5.
    EXPECT_NEAR(_char_score(merged), 1.0 + 0.5, 1e-9) << "only a Genius-only record gets 0.3";
}

TEST(SampleRecords, MergeJoinsOneRecordingFromBothSources) {
    // The lists are merged in order, and records match on normalised artist and title, so the
    // three James Brown entries collapse into one. A record with a blank title is dropped.
    const auto merged = _merge({
        {rec("James Brown", "Funky Drummer", "original", "genius", 30, "", "https://g/fd"),
         rec("Someone", "   ", "original"),  // no title: dropped
         rec("Other", "Song", "sampled_by", "genius", 2)},
        {rec("JAMES BROWN", "Funky Drummer!", "original", "musicbrainz", 0, "1970"),
         rec("Third", "Tune", "original", "musicbrainz")},
        {rec("james brown", "funky drummer", "original", "genius", 12)},
    });
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].artist, "James Brown") << "the first record is kept";
    EXPECT_EQ(merged[0].source, "genius+musicbrainz") << "a repeated source is not added again";
    // The popularity of 30 is kept rather than summed with the third record's 12, while the
    // missing year is filled in from the MusicBrainz record.
    EXPECT_EQ(merged[0].popularity, 30);
    EXPECT_EQ(merged[0].year, "1970");
    EXPECT_EQ(merged[0].url, "https://g/fd");
    EXPECT_EQ(merged[1].title, "Song");
    EXPECT_EQ(merged[2].title, "Tune");
}

TEST(SampleRecords, TopFiveOfThreeOriginalsAndFourOthersKeepsTheOriginalsFirst) {
    std::vector<SampleRecord> records = {
        rec("o", "low", "sampled_by", "musicbrainz"),   rec("a", "o1", "original", "musicbrainz"),
        rec("o", "best", "sampled_by", "genius", 20),   rec("b", "o2", "original", "genius", 40),
        rec("o", "mid", "sampled_by", "genius", 8),     rec("c", "o3", "original", "genius"),
        rec("o", "second", "sampled_by", "genius", 16),
    };
    // The three originals come first in score order: o2 for its popularity of 40, then o3 above o1
    // thanks to the Genius-only bonus. The two best sampled_by records fill the remaining places.
    const auto top = originals_first(rank_records(records), 5);
    std::vector<std::string> titles;
    for (const auto& r : top) titles.push_back(r.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"o2", "o3", "o1", "best", "second"}));
}

// The name is the kind, a dash, the first 20 hex digits of the hash, and ".json".
TEST(SampleRecords, CacheFileNameHashesKindAndKey) {
    // sha1("samples:a|b") = c34332cda989133b70a4333f7129b6620e4c60df
    EXPECT_EQ(cache_file_name("samples", _norm("A") + "|" + _norm("B")),
              "samples-c34332cda989133b70a4.json");
}
