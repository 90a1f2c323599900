/*
 * Tests the sample lookup against fake Genius and MusicBrainz services, which answer canned JSON
 * for each request key and record every request. A Genius search picks a song id, and that song's
 * relationships become SampleRecords. On the MusicBrainz side, a search finds a recording and its
 * sample relations become records. find_samples merges both sources, ranks the result and keeps it
 * in a cache file under the test home. A failing source is logged and keeps the result out of the
 * cache. Artist credits and empty results are cached, and MusicBrainz calls from separate threads
 * are spaced by the configured delay.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "djcore/samples_source/genius.hpp"
#include "djcore/samples_source/lookup_cache.hpp"
#include "djcore/samples_source/musicbrainz.hpp"
#include "djcore/samples_source/samples_source.hpp"
#include "support/fake_sample_services.hpp"
#include "support/temp_home.hpp"

using namespace djcore::samples_source;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sets the type both on the hit and on its result's _type, so a test can build hits that are not
// songs.
json genius_hit(long long id, const std::string& title, const char* type = "song") {
    return {{"type", type}, {"result", {{"_type", type}, {"id", id}, {"title", title}}}};
}

// The year, annotation count and pyong count are json values, so a test can pass null for them.
json genius_song(const std::string& artist, const std::string& title, json year, json annotations,
                 json pyongs) {
    return {{"primary_artist", {{"name", artist}}},
            {"title", title},
            {"release_date_components", {{"year", year}}},
            {"annotation_count", annotations},
            {"pyongs_count", pyongs},
            {"url", "https://genius.com/" + title}};
}

// The recording gets an artist-credit only when a credit is given; leaving it out forces a
// separate artist request.
json mb_relation(const std::string& direction, const std::string& id, const std::string& title,
                 json credit = json(), const std::string& date = "") {
    json rec = {{"id", id}, {"title", title}, {"first-release-date", date}};
    if (!credit.is_null()) rec["artist-credit"] = credit;
    return {{"type", "samples material"}, {"direction", direction}, {"recording", rec}};
}

// Flattens the recorded requests to "service what" strings, so the order of requests can be
// compared.
std::vector<std::string> whats(const std::vector<korvel_test::SeenServiceRequest>& seen) {
    std::vector<std::string> out;
    for (const auto& r : seen) out.push_back(r.service + " " + r.what);
    return out;
}

}  // namespace

class SamplesLookup : public korvel_test::TempHomeTest {
  protected:
    // "Artist - Track": Genius song 7 interpolates a 2009 song and is sampled in another;
    // MusicBrainz knows the interpolated one as a sample with an earlier year.
    void serve_track() {
        services_.answer(
            "genius", "search|Artist Track",
            {{"response",
              {{"sections", {{{"type", "song"}, {"hits", {genius_hit(7, "Track")}}}}}}}});
        // Of the three relationships, interpolates and sampled_in count as samples, and cover_of
        // must be ignored.
        services_.answer(
            "genius", "song|7",
            {{"response",
              {{"song",
                {{"song_relationships",
                  {{{"relationship_type", "interpolates"},
                    {"songs", {genius_song("Old Band", "Old Song", 2009, 40, 10)}}},
                   {{"relationship_type", "sampled_in"},
                    {"songs", {genius_song("New Kid", "New Song", nullptr, 3, nullptr)}}},
                   {{"relationship_type", "cover_of"},
                    {"songs", {genius_song("X", "Cover", 2000, 0, 0)}}}}}}}}}});
        services_.answer("musicbrainz", "search|recording:\"Track\" AND artist:\"Artist\"",
                         {{"recordings", {{{"id", "r1"}, {"title", "Track"}}}}});
        // This relation carries its own credit, so no artist request follows. Its 2008 date loses
        // to the 2009 from Genius when the records are merged.
        services_.answer("musicbrainz", "recording|r1|recording-rels",
                         {{"relations",
                           {mb_relation("forward", "r2", "Old Song",
                                        json::array({{{"name", "Old Band"}, {"joinphrase", ""}}}),
                                        "2008-05-01")}}});
    }

    korvel_test::FakeSampleServices services_;
    std::vector<std::string> log_;
    // Collects log lines, so a test can check that nothing, or exactly one line, was logged.
    djcore::LogFn log = [this](const std::string& l) { log_.push_back(l); };
};

TEST_F(SamplesLookup, GeniusSearchPicksTheSongHitThatHoldsTheTitle) {
    struct Case {
        const char* name;
        json sections;
        std::optional<long long> id;
    };
    const std::vector<Case> cases = {
        {"title match beats order",
         {{{"type", "song"},
           {"hits", {genius_hit(1, "Other"), genius_hit(2, "The Track (Remix)")}}}},
         2},
        {"no title match: first song hit",
         {{{"type", "song"}, {"hits", {genius_hit(3, "x", "artist"), genius_hit(4, "Else")}}}},
         4},
        {"first song section only",
         {{{"type", "top_hit"}, {"hits", {genius_hit(5, "Track")}}},
          {{"type", "song"}, {"hits", {genius_hit(6, "Else")}}}},
         6},
        {"no song section: all hits",
         {{{"type", "top_hit"}, {"hits", {genius_hit(8, "x", "video")}}},
          {{"type", "lyric"}, {"hits", {genius_hit(9, "Track")}}}},
         9},
        {"no song hit", {{{"type", "song"}, {"hits", json::array()}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each round answers the same key again, replacing the previous reply.
        services_.answer("genius", "search|Artist Track",
                         {{"response", {{"sections", c.sections}}}});
        EXPECT_EQ(_genius_find_song_id("Artist", "Track"), c.id) << c.name;
    }
    // With Genius down, the underscore variant swallows the error and returns nullopt, while
    // genius_song_id lets the error propagate.
    services_.set_down("genius", true);
    EXPECT_EQ(_genius_find_song_id("Artist", "Track"), std::nullopt);
    EXPECT_THROW(genius_song_id("Artist", "Track"), std::exception);
    // Every request, the failed ones included, must carry the same browser-style user agent.
    for (const auto& r : services_.requests()) {
        EXPECT_EQ(r.user_agent,
                  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, "
                  "like Gecko) Chrome/124.0 Safari/537.36");
    }
}

TEST_F(SamplesLookup, GeniusRelationshipsBecomeRecords) {
    serve_track();
    const auto records = _genius_samples(7);
    // interpolates becomes an original of kind "interpolatie", and sampled_in becomes sampled_by
    // of kind sample.
    ASSERT_EQ(records.size(), 2u) << "a cover is not a sample";
    // Popularity 50 is the annotation count of 40 plus the pyong count of 10.
    const SampleRecord interpolated = {
        "Old Band",     "Old Song", "2009", "original",
        "interpolatie", "genius",   50,     "https://genius.com/Old Song"};
    EXPECT_EQ(records[0], interpolated);
    EXPECT_NEAR(_char_score(records[0]), 7.2, 1e-9);
    EXPECT_EQ(records[1].direction, "sampled_by");
    EXPECT_EQ(records[1].kind, "sample");
    // A null year gives an empty string, and a null pyong count adds nothing, which leaves
    // popularity at the 3 annotations.
    EXPECT_EQ(records[1].year, "");
    EXPECT_EQ(records[1].popularity, 3);
    // Song 99 has no canned answer.
    EXPECT_TRUE(_genius_samples(99).empty()) << "a missing song gives nothing";
}

TEST_F(SamplesLookup, MusicBrainzFindsTheRecordingAndItsSampleRelations) {
    services_.answer(
        "musicbrainz", "search|recording:\"Song\"",
        {{"recordings",
          {{{"id", "a"}, {"title", "Other"}}, {{"id", "b"}, {"title", "The Song!"}}}}});
    services_.answer(
        "musicbrainz", "recording|b|recording-rels",
        {{"relations",
          {mb_relation("forward", "t1", "Break",
                       json::array({{{"name", "A"}, {"joinphrase", " & "}}, {{"name", "B"}}}),
                       "1970-01-01"),
           mb_relation("backward", "t2", "Later Hit"),
           mb_relation("forward", "t3", ""),
           {{"type", "remix of"},
            {"direction", "forward"},
            {"recording", {{"title", "Remix"}}}}}}});
    services_.answer("musicbrainz", "recording|t2|artists",
                     {{"artist-credit", {{{"name", "Later Artist"}}}}});

    // An empty artist drops the artist clause from the query. Of the two recordings, only b
    // contains the title once normalised ("the song").
    EXPECT_EQ(_mb_find_recording("", "Song"), "b");
    // Only two of the four relations count: t3 has no title, and the remix relation is not of type
    // samples material.
    const auto records = _mb_sample_relations("b");
    ASSERT_EQ(records.size(), 2u);
    // The credits join each name with its joinphrase, so "A" + " & " + "B" gives "A & B", and the
    // date keeps only its year. A MusicBrainz record gets popularity 0 and no url.
    const SampleRecord break_record = {"A & B",  "Break",       "1970", "original",
                                       "sample", "musicbrainz", 0,      ""};
    EXPECT_EQ(records[0], break_record);
    // The backward relation becomes sampled_by, and because it has no credit its artist comes from
    // the recording|t2|artists request.
    EXPECT_EQ(records[1].artist, "Later Artist") << "fetched when the relation has no credit";
    EXPECT_EQ(records[1].direction, "sampled_by");

    // Each MusicBrainz request asks for JSON both by header and by the fmt parameter, and sends
    // the tool's own user agent.
    for (const auto& r : services_.requests()) {
        EXPECT_EQ(r.user_agent, "Quillon/1.0 (persoonlijk DJ-gereedschap)");
        EXPECT_EQ(r.accept, "application/json");
        EXPECT_EQ(r.fmt, "json");
    }
}

TEST_F(SamplesLookup, ArtistCreditsAreCachedEvenWhenEmptyButErrorsAreNot) {
    // A failed credit lookup returns an empty string but writes no cache file, so a later call
    // asks again.
    services_.set_down("musicbrainz", true);
    EXPECT_EQ(_mb_artist("t9"), "");
    EXPECT_FALSE(fs::exists(cache_dir() / cache_file_name("mbart", "t9")));

    services_.set_down("musicbrainz", false);
    services_.answer("musicbrainz", "recording|t9|artists", {{"artist-credit", json::array()}});
    EXPECT_EQ(_mb_artist("t9"), "");
    // Clearing the request log proves that the next call is answered from the cache.
    services_.clear_requests();
    EXPECT_EQ(_mb_artist("t9"), "");
    EXPECT_TRUE(services_.requests().empty()) << "the empty credit was cached";
}

TEST_F(SamplesLookup, FindSamplesMergesRanksCachesAndAsksAgainWhenExpired) {
    serve_track();
    const auto records = find_samples("Artist", "Track", 5, log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, "Old Song");
    // Old Song came from both sources, so it is merged into one record that names both.
    EXPECT_EQ(records[0].source, "genius+musicbrainz");
    EXPECT_EQ(records[0].year, "2009") << "Genius came first and had a year";
    EXPECT_EQ(records[0].popularity, 50);
    EXPECT_EQ(records[1].direction, "sampled_by");
    EXPECT_TRUE(log_.empty());
    // Genius is asked first, for the search and then the song, and MusicBrainz follows with its
    // search and then the relations.
    EXPECT_EQ(
        whats(services_.requests()),
        (std::vector<std::string>{"genius search|Artist Track", "genius song|7",
                                  "musicbrainz search|recording:\"Track\" AND artist:\"Artist\"",
                                  "musicbrainz recording|r1|recording-rels"}));

    // The cache key is the normalised artist|title, so spellings that differ only in case or
    // punctuation share one entry.
    const fs::path file = cache_dir() / cache_file_name("samples", "artist|track");
    ASSERT_TRUE(fs::exists(file));
    services_.clear_requests();
    // A limit of 1 trims the cached list to its first record.
    EXPECT_EQ(find_samples("ARTIST", "track!", 1, log), std::vector<SampleRecord>{records[0]})
        << "same key, served from the cache";
    EXPECT_TRUE(services_.requests().empty());

    // Backdating the file by 121 days makes the entry old enough to be looked up again.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24 * 121));
    EXPECT_EQ(find_samples("Artist", "Track", 5, log), records);
    EXPECT_EQ(services_.requests().size(), 4u) << "an expired entry is looked up again";
}

TEST_F(SamplesLookup, AFailingSourceIsLoggedAndTheLookupIsNotCached) {
    serve_track();
    struct Case {
        const char* down;
        const char* line_start;
        const char* source_left;
    };
    // Each case takes one source down while the other still answers, so every record comes from
    // the remaining source.
    for (const Case c : {Case{"genius", "  Genius skipped (Track): ", "musicbrainz"},
                         Case{"musicbrainz", "  MusicBrainz skipped (Track): ", "genius"}}) {
        log_.clear();
        services_.set_down(c.down, true);
        const auto records = find_samples("Artist", "Track", 5, log);
        ASSERT_FALSE(records.empty()) << c.down;
        EXPECT_EQ(records[0].source, c.source_left);
        ASSERT_EQ(log_.size(), 1u) << c.down;
        // rfind at position 0 checks that the line starts with the prefix; the rest of the line is
        // the error text.
        EXPECT_EQ(log_[0].rfind(c.line_start, 0), 0u) << log_[0];
        // A result from only one source is not written to the cache.
        EXPECT_FALSE(fs::exists(cache_dir() / cache_file_name("samples", "artist|track")));
        services_.set_down(c.down, false);
    }
    find_samples("Artist", "Track", 5, log);
    EXPECT_TRUE(fs::exists(cache_dir() / cache_file_name("samples", "artist|track")))
        << "once both answered the result is kept";
}

TEST_F(SamplesLookup, NothingFoundAnywhereIsCachedAsAnEmptyList) {
    services_.answer("genius", "search|Nobody Nothing",
                     {{"response", {{"sections", json::array()}}}});
    services_.answer("musicbrainz", "search|recording:\"Nothing\" AND artist:\"Nobody\"",
                     {{"recordings", json::array()}});
    // Both sources answer with nothing, and the empty result is still cached, as [].
    EXPECT_TRUE(find_samples("Nobody", "Nothing").empty());
    const fs::path file = cache_dir() / cache_file_name("samples", "nobody|nothing");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(json::parse(korvel_test::read_text(file)), json::array());
}

TEST_F(SamplesLookup, MusicBrainzRequestsOfTwoThreadsAreSpacedBySeconds) {
    ServiceConfig config = service_config();
    // Both threads send the same search, and the shared spacing makes the second one wait.
    config.musicbrainz_spacing_s = 1.1;
    set_service_config(config);
    services_.answer("musicbrainz", "search|recording:\"X\"", {{"recordings", json::array()}});
    std::thread a([] { _mb_find_recording("", "X"); });
    std::thread b([] { _mb_find_recording("", "X"); });
    a.join();
    b.join();
    const auto seen = services_.requests();
    ASSERT_EQ(seen.size(), 2u);
    const double apart = std::chrono::duration<double>(seen[1].at - seen[0].at).count();
    // Arrival, not sending, is seen here: the first request's connection set-up may take tens of
    // milliseconds longer than the second's (more under the sanitizers). Unspaced requests
    // would arrive together.
    EXPECT_GE(apart, 1.0);
}

// The expected link shows the rules: blanks at the ends are trimmed, artist and title are joined
// with one space, spaces become %20, and &, / and non-ASCII bytes are percent-encoded.
TEST(SamplesLinks, WhoSampledSearchLinkIsPercentEncoded) {
    EXPECT_EQ(
        whosampled_url(" Daft Punk", "One More Time & Co/é "),
        "https://www.whosampled.com/search/?q=Daft%20Punk%20One%20More%20Time%20%26%20Co%2F%C3%A9");
}
