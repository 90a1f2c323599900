/*
 * Drives SampleFinder through its Deps with local Genius and MusicBrainz answers, an event
 * recorder, a shell script playing yt-dlp and a player callback that only records file names.
 * open() starts a scan that reports its results as events, so each test waits for "sf_done" before
 * reading them. Samples are addressed by keys of the form "<track path>|<index>"; build_add turns
 * chosen keys into merged originals and comment blocks, and preview() fetches excerpts in the
 * background. close() during a lookup must stop the scan from publishing anything more.
 */
#include <gtest/gtest.h>

#include <thread>

#include "djcore/process/process.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/samplefinder/sample_finder.hpp"
#include "support/event_recorder.hpp"
#include "support/fake_sample_services.hpp"
#include "support/temp_home.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A Genius song answer with one relationship holding one song.
json finder_genius_song(const std::string& relation, const std::string& artist,
                        const std::string& title) {
    return {{"response",
             {{"song",
               {{"song_relationships",
                 {{{"relationship_type", relation},
                   {"songs", {{{"primary_artist", {{"name", artist}}}, {"title", title}}}}}}}}}}}};
}

}  // namespace

// The set holds an unreadable file whose name gives its artist and title, a real tagged mp3 made
// with ffmpeg, and a text file that is not counted as audio, for a total of 2.
class SampleFinderSession : public korvel_test::TempHomeTest {
  protected:
    SampleFinderSession() {
        fs::create_directories(set_);
        // Unreadable, so looked up by its name.
        korvel_test::write_text(set_ / "01 - Artist - Track.mp3", "not audio");
        djcore::process::_run({djcore::tools::FFMPEG(), "-v", "quiet", "-f", "lavfi", "-i",
                               "sine=d=0.3", "-metadata", "artist=Other", "-metadata", "title=Tune",
                               "-y", (set_ / "02.mp3").string()});
        korvel_test::write_text(set_ / "notes.txt", "not a track");
        // The second track's original differs from the first's only in letter case and
        // punctuation, and build_add is expected to merge the two into one original.
        serve("Artist Track", 1, finder_genius_song("samples", "Old Band", "Old Song"),
              "recording:\"Track\" AND artist:\"Artist\"");
        serve("Other Tune", 2, finder_genius_song("samples", "OLD BAND", "Old Song!"),
              "recording:\"Tune\" AND artist:\"Other\"");
        // Stands in for yt-dlp: an excerpt for every title but "Gone", slowly for "Slow".
        korvel_test::write_script(ytdlp_, R"(out=""; q=""
while [ $# -gt 0 ]; do [ "$1" = "-o" ] && out="$2"; q="$1"; shift; done
case "$q" in *Gone*) exit 1;; *Slow*) sleep 1;; esac
head -c 2000 /dev/zero > "${out%.%(ext)s}.m4a")");
    }
    // Wires a search hit with the given id, the song answer for that id, and an empty MusicBrainz
    // result, so the track resolves to `song`.
    void serve(const std::string& q, int id, const json& song, const std::string& mb_query) {
        services_.answer(
            "genius", "search|" + q,
            {{"response",
              {{"sections",
                {{{"type", "song"},
                  {"hits", {{{"type", "song"}, {"result", {{"id", id}, {"title", q}}}}}}}}}}}});
        services_.answer("genius", "song|" + std::to_string(id), song);
        services_.answer("musicbrainz", "search|" + mb_query, {{"recordings", json::array()}});
    }
    korvel::SampleFinder::Deps deps() {
        return {events_.sink(),
                [this](const fs::path& p) {
                    std::lock_guard lock(played_mutex_);
                    played_.push_back(p.filename().string());
                    return true;
                },
                [] {}, [this] { return ytdlp_.string(); }, [] { return std::string("ffmpeg"); }};
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& [k, p] : events_.events()) out.push_back(k);
        return out;
    }

    korvel_test::FakeSampleServices services_;
    korvel_test::EventRecorder events_;
    fs::path set_ = home() / "Sets/My Set";
    fs::path ytdlp_ = home() / "bin/yt-dlp";
    std::mutex played_mutex_;
    std::vector<std::string> played_;
};

TEST_F(SampleFinderSession, ScanReportsEachTrackThenDoneAndAddsOneOriginalForTwoTracks) {
    korvel::SampleFinder finder(deps());
    // The Sets folder holds only a subfolder, so open() answers with the error instead of a count.
    EXPECT_EQ(finder.open(home() / "Sets", 5), json({{"error", "No audio files in this folder."}}));
    const json opened = finder.open(set_, 5);
    EXPECT_EQ(opened, json({{"folder", set_.string()}, {"set", "My Set"}, {"total", 2}}));
    ASSERT_TRUE(events_.wait_for("sf_done"));
    std::vector<std::string> scan_kinds;
    for (const auto& k : kinds()) {
        // Preview events are left out because they are not part of the scan's order.
        if (k != "sf_preview") scan_kinds.push_back(k);
    }
    EXPECT_EQ(scan_kinds, (std::vector<std::string>{"sf_track", "sf_progress", "sf_track",
                                                    "sf_progress", "sf_done"}));
    const auto tracks = events_.of("sf_track");
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_EQ(tracks[0]["samples"].size(), 1u);
    const std::string first = (set_ / "01 - Artist - Track.mp3").string();
    EXPECT_EQ(tracks[0]["label"], "Artist \u2013 Track");
    // The key is the track path and the sample's index; with no year known it is empty, and
    // without a url a WhoSampled search link is given.
    EXPECT_EQ(tracks[0]["samples"][0],
              json({{"key", first + "|0"},
                    {"artist", "Old Band"},
                    {"title", "Old Song"},
                    {"year", ""},
                    {"kind", "sample"},
                    {"original", true},
                    {"url", "https://www.whosampled.com/search/?q=Old%20Band%20Old%20Song"}}));
    EXPECT_EQ(tracks[1]["label"], "Other \u2013 Tune");
    EXPECT_EQ(events_.of("sf_progress")[1], json({{"i", 2}, {"n", 2}}));
    EXPECT_EQ(events_.of("sf_done")[0], json({{"found", 2}}));

    const std::string second = (set_ / "02.mp3").string();
    // A blank playlist name yields the default "originals". The two keys point at the same
    // original, so one original lists both tracks while each track still gets its own block.
    const auto add = finder.build_add({first + "|0", second + "|0"}, "  ", true);
    ASSERT_EQ(add.originals.size(), 1u);
    EXPECT_EQ(add.originals[0].artist, "Old Band");
    EXPECT_EQ(add.originals[0].sampled_in,
              (std::vector<std::string>{"Artist \u2013 Track", "Other \u2013 Tune"}));
    EXPECT_EQ(add.playlist, "originals");
    ASSERT_EQ(add.blocks.size(), 2u);
    EXPECT_EQ(add.blocks[0],
              std::make_pair(first, std::string("\U0001F39A Samples: Old Band \u2013 Old Song")));
    EXPECT_TRUE(finder.build_add({}, "Mine", false).blocks.empty());
}

TEST_F(SampleFinderSession, ClosingDuringALookupPublishesNothingMoreFromThatScan) {
    // Lookups wait until released, so close() lands while the first lookup is still in flight.
    services_.hold(true);
    {
        korvel::SampleFinder finder(deps());
        finder.open(set_, 5);
        // Polls until the first request reaches the server, which proves the scan is inside a
        // lookup.
        while (services_.requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(finder.close());
        services_.hold(false);
    }  // joins the scan
    EXPECT_EQ(events_.count("sf_track"), 0u);
    EXPECT_EQ(events_.count("sf_done"), 0u);
}

TEST_F(SampleFinderSession, PreviewsPlayOnlyTheLatestAndSayWhenThereIsNone) {
    // Replaces track 1's song with three samples titled to steer the script: Slow, Fast and Gone.
    services_.answer(
        "genius", "song|1",
        {{"response",
          {{"song",
            {{"song_relationships",
              {{{"relationship_type", "samples"},
                {"songs", {{{"title", "Slow"}}, {{"title", "Fast"}}, {{"title", "Gone"}}}}}}}}}}}});
    korvel::SampleFinder finder(deps());
    finder.open(set_, 5);
    ASSERT_TRUE(events_.wait_for("sf_done"));
    const std::string first = (set_ / "01 - Artist - Track.mp3").string();
    EXPECT_FALSE(finder.preview("no such key"));

    EXPECT_TRUE(finder.preview(first + "|0"));  // "Slow": still downloading when replaced
    EXPECT_TRUE(finder.preview(first + "|1"));
    // Four events: the initial stop, |0 loading, |1 loading and |1 playing; the count of six below
    // adds |2's two.
    ASSERT_TRUE(events_.wait_for("sf_preview", 4));
    EXPECT_TRUE(finder.preview(first + "|2"));
    ASSERT_TRUE(events_.wait_for("sf_preview", 6));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the slow fetch ends

    std::vector<std::string> states;
    for (const auto& p : events_.of("sf_preview")) {
        // A null key is shown as "-"; otherwise only the "|index" suffix after the track path is
        // kept.
        states.push_back((p["key"].is_null() ? std::string("-")
                                             : p["key"].get<std::string>().substr(first.size())) +
                         " " + p["state"].get<std::string>());
    }
    // |0 never reaches playing because a newer request replaced it, and Gone ends in "none"
    // because its fetch fails.
    EXPECT_EQ(states, (std::vector<std::string>{"- stopped", "|0 loading", "|1 loading",
                                                "|1 playing", "|2 loading", "|2 none"}));
    // Only the Fast excerpt reached the player, even after the slow fetch finished.
    EXPECT_EQ(played_.size(), 1u);
    EXPECT_TRUE(finder.stop_preview());
    EXPECT_EQ(events_.of("sf_preview").back(), json({{"key", nullptr}, {"state", "stopped"}}));
}
