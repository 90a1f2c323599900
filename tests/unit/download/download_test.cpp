/*
 * Tests how search candidates are scored and ordered, how names are normalised, and which yt-dlp
 * argument list is built. They also cover how download_one chooses sources and reports results,
 * using FakeYtdlp placed first on PATH for each Downloads test. That program answers searches from
 * files the test writes and logs every call, so tests check both results and the order of yt-dlp
 * calls. Deezer is exercised through a subclass that records what it was asked. The last test runs
 * the real yt-dlp against a local HTTP server.
 */
#include <gtest/gtest.h>

#include "djcore/download/download.hpp"
#include "djcore/download/names.hpp"
#include "djcore/download/rank.hpp"
#include "djcore/download/ytdlp.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tags/readers.hpp"
#include "fake_ytdlp.hpp"
#include "support/local_http.hpp"

using namespace djcore::download;
using djcore::input::TrackRequest;
namespace fs = std::filesystem;

namespace {

// Positional fields follow the column order of parse_candidates lines (id, channel, uploader,
// duration, url, title). The two empty strings are fields scoring does not need here.
Candidate cand(std::string id, std::string channel, std::string title,
               std::optional<double> dur = {}) {
    return {std::move(id), std::move(channel), "", dur, "", std::move(title)};
}

}  // namespace

// The numbers pin whole scores, so any change to a weight shows up here. The live upload from a
// Topic channel at rank 0 scores 70, beating the plain upload at rank 1 with 18. A remix costs 50
// only when the request's title does not ask for it.
TEST(DownloadRank, ScoringExamples) {
    const auto live = cand("a", "Artist - Topic", "Artist - Title (Live)");
    const auto plain = cand("b", "Artist", "Artist - Title");
    EXPECT_EQ(candidate_score(live, 0, "Artist", "Title", {}), 70);
    EXPECT_EQ(candidate_score(plain, 1, "Artist", "Title", {}), 18);
    EXPECT_EQ(_rank_candidates({plain, live}, "Artist", "Title", {}).front().id, "a");
    // A wanted remix does not punish remixes.
    const auto remix = cand("r", "x", "Song (Someone Remix)");
    EXPECT_EQ(candidate_score(remix, 0, "", "Song (Someone Remix)", {}), 0);
    EXPECT_EQ(candidate_score(remix, 0, "", "Song", {}), -50);
    EXPECT_EQ(candidate_score(cand("o", "VEVO", "Official Audio"), 0, "", "x", {}), 100);
}

TEST(DownloadRank, DurationBonusAndPenalty) {
    // Target 200 s: 204 and 195 earn 25, 225 earns nothing, and 231 costs 40. 170 also earns
    // nothing, so running 30 s short is not punished the way running 31 s long is.
    const std::pair<double, double> cases[] = {
        {204, 25}, {195, 25}, {231, -40}, {225, 0}, {170, 0}};
    for (const auto& [dur, want] : cases) {
        EXPECT_EQ(candidate_score(cand("x", "c", "t", dur), 0, "", "t", 200.0), want) << dur;
    }
    // A candidate with no duration neither gains nor loses.
    EXPECT_EQ(candidate_score(cand("x", "c", "t"), 0, "", "t", 200.0), 0);
}

TEST(DownloadRank, CandidateLinesAndTies) {
    // Lines hold six tab-separated columns. The line with id "NA" and the all-tab line are
    // dropped, " id2 " is trimmed, and "NA" as a duration becomes nullopt.
    const auto c = parse_candidates(
        "id1\tChan\tUp\t201.5\thttps://x/1\tT 1\nNA\t\t\t\t\t\n\t\t\n id2 \tC2\tU2\tNA\t\tT2\n");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].duration, 201.5);
    EXPECT_EQ(c[1].id, "id2");
    EXPECT_EQ(c[1].duration, std::nullopt);
    // Both candidates score alike for title "T", so id1 staying first shows that ranking keeps the
    // input order on ties.
    EXPECT_EQ(_rank_candidates(c, "", "T", {}).front().id, "id1");  // equal scores keep order
}

TEST(DownloadNames, NormalisedKeys) {
    // The é and the punctuation are dropped, the text is lowercased, and runs of spaces collapse
    // to one.
    EXPECT_EQ(_norm("  Beyoncé — HALO!! "), "beyonc halo");
    EXPECT_EQ(_norm_track("Artist", "Title (Extended Mix) [Label]"), "artist title");
    // "/" and "?" become "_". With an empty artist, base_name drops the "Artist - " part entirely.
    EXPECT_EQ(base_name("AC/DC", "Back?"), "AC_DC - Back_");
    EXPECT_EQ(base_name("", "Title"), "Title");
}

TEST(DownloadArgs, CookieBrowserReplacesTheAgeFilter) {
    const auto without = ytdlp_download_args("yt-dlp", "ffmpeg", "/set", "A - B", "mp3", "320K",
                                             std::nullopt, "https://youtu.be/x");
    const std::vector<std::string> expected = {"yt-dlp",
                                               "-q",
                                               "--no-warnings",
                                               "--no-playlist",
                                               "-f",
                                               "bestaudio/best",
                                               "-x",
                                               "--audio-format",
                                               "mp3",
                                               "--audio-quality",
                                               "320K",
                                               "--embed-thumbnail",
                                               "--add-metadata",
                                               "-R",
                                               "3",
                                               "--fragment-retries",
                                               "3",
                                               "--extractor-args",
                                               "youtube:player_client=web,tv,android",
                                               "--match-filter",
                                               "age_limit<?18",
                                               "-o",
                                               "/set/A - B.%(ext)s",
                                               "https://youtu.be/x"};
    // With a bare "ffmpeg" no --ffmpeg-location is passed, and without a cookie browser the age
    // filter "age_limit<?18" is included. The output template joins the set folder and base name
    // with %(ext)s.
    EXPECT_EQ(without, expected);
    const auto with = ytdlp_download_args("yt-dlp", "/opt/ff/bin/ffmpeg", "/set", "A - B", "mp3",
                                          "320K", "chrome", "u");
    const auto at = std::find(with.begin(), with.end(), "--ffmpeg-location");
    ASSERT_NE(at, with.end());
    // A full ffmpeg path is handed over as its directory.
    EXPECT_EQ(*(at + 1), "/opt/ff/bin");
    EXPECT_NE(std::find(with.begin(), with.end(), "--cookies-from-browser"), with.end());
    // Choosing a cookie browser removes the age filter.
    EXPECT_EQ(std::find(with.begin(), with.end(), "--match-filter"), with.end());
}

class Downloads : public korvel_test::TempHomeTest {
  protected:
    // The set folder lives under the temporary home. get() creates it on each call because
    // download_one expects the folder to exist.
    fs::path set() const { return home() / "Music/Korvel DJ/Friday"; }
    DownloadResult get(const TrackRequest& r, DownloadOptions o = {}) {
        fs::create_directories(set());
        return download_one(r, set(), o, [this](const std::string& l) { log.push_back(l); });
    }
    korvel_test::FakeYtdlp yt;
    std::vector<std::string> log;
};

TEST_F(Downloads, BestCandidateWinsFailuresFallThroughAndLeftoversGo) {
    // Both candidates last 200 s. The Topic channel's URL contains "fail", so the script errors on
    // it and the flow must move on to the live upload.
    yt.youtube(
        "bad1\tArtist - Topic\t\t200\thttps://yt/fail1\tTitle\n"
        "ok2\tRandom\t\t200\thttps://yt/ok2\tTitle (Live)\n");
    const auto r = get(TrackRequest::search("Artist", "Title"));
    EXPECT_EQ(r, (DownloadResult{DownloadStatus::Ok, "Artist - Title", std::nullopt}));
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(set()))
            names.push_back(e.path().filename().string());
        return names;
    }();
    // The script leaves a .webp next to each download, so a single file here shows that the
    // thumbnail was removed.
    EXPECT_EQ(files, (std::vector<std::string>{"Artist - Title.mp3"}));  // thumbnail leftovers gone
    const auto src = djcore::tags::_read_src_tags(set() / "Artist - Title.mp3");
    EXPECT_EQ(src.artist, "Artist");
    EXPECT_EQ(src.title, "Title");
    const std::string calls = yt.calls();
    EXPECT_NE(calls.find("ytsearch5:Artist Title audio"), std::string::npos);
    // calls.log is appended in call order, so the earlier position means the Topic candidate was
    // tried first.
    EXPECT_LT(calls.find("https://yt/fail1"), calls.find("https://yt/ok2"));  // Topic tried first
}

TEST_F(Downloads, EmptyYoutubeFallsThroughToSoundcloud) {
    // yt.txt is never written, so the YouTube search prints nothing and the flow falls through to
    // SoundCloud.
    yt.soundcloud("sc1\tuploader\t\t\thttps://sc/track\tSong\n");
    EXPECT_EQ(get(TrackRequest::search("", "Song")).status, DownloadStatus::Ok);
    EXPECT_EQ(log, (std::vector<std::string>{"  YouTube empty → SoundCloud: Song"}));
    EXPECT_NE(yt.calls().find("scsearch5:Song\n"), std::string::npos);
}

TEST_F(Downloads, EverySourceFailingGivesBothReasons) {
    // With an empty URL column the watch URL is built from the id. "failid" contains "fail", so
    // that download errors.
    yt.youtube("failid\tc\t\t\t\tSong\n");  // no url: the watch page of the id
    const auto r = get(TrackRequest::search("", "Song"));
    EXPECT_EQ(r.status, DownloadStatus::Fail);
    // The error joins the reason from each source with " | ". The YouTube part is the script's
    // stderr line.
    EXPECT_EQ(r.error,
              "YT: ERROR: [youtube] https://www.youtube.com/watch?v=failid: Video "
              "unavailable | SC: no SoundCloud results");
    EXPECT_TRUE(fs::is_empty(set())) << "a failed attempt leaves nothing behind";
    EXPECT_EQ(get(TrackRequest{}).error, "no title");
}

// A file named "Artist - Title" with any extension counts as present. So does a file that carries
// extra " - "-separated parts before "Other - Song". An "(Extended Mix)" in the request is ignored
// when matching.
TEST_F(Downloads, TracksAlreadyThereAreSkippedWithoutSearching) {
    fs::create_directories(set());
    korvel_test::write_text(set() / "Artist - Title.m4a", "x");
    korvel_test::write_text(set() / "128 - 8A - Other - Song.flac", "x");
    EXPECT_EQ(get(TrackRequest::search("Artist", "Title")),
              (DownloadResult{DownloadStatus::Skip, "Artist - Title", std::nullopt}));
    EXPECT_EQ(get(TrackRequest::search("Other", "Song")).status, DownloadStatus::Skip);
    EXPECT_EQ(get(TrackRequest::search("Other", "Song (Extended Mix)")).status,
              DownloadStatus::Skip);
    EXPECT_TRUE(yt.calls().empty());
}

TEST_F(Downloads, DirectLinksUseTheirOwnMetadataAndDeezerNeedsItsModule) {
    const auto r = get(TrackRequest::direct("https://youtu.be/abc", "youtube"));
    // The name comes from the --skip-download metadata line, not from the request, which carries
    // only the URL.
    EXPECT_EQ(r, (DownloadResult{DownloadStatus::Ok, "Link Artist - Link Title", std::nullopt}));
    EXPECT_EQ(djcore::tags::_read_src_tags(set() / "Link Artist - Link Title.mp3").title,
              "Link Title");
    EXPECT_EQ(get(TrackRequest::direct("https://youtu.be/abc", "youtube")).status,
              DownloadStatus::Skip);
    const auto dz = get(TrackRequest::direct("https://www.deezer.com/track/1", "deezer"));
    EXPECT_EQ(dz.status, DownloadStatus::Fail);
    // No Deezer module is set in the options, so a Deezer link fails with a reason that starts
    // with "deezer error: ".
    EXPECT_EQ(dz.error->rfind("deezer error: ", 0), 0u);
}

// A stand-in Deezer module: it has "Known" and nothing else.
class FakeDeezer final : public DeezerDownloader {
  public:
    // Records every title it is asked for. It answers Ok only for "Known" and NoMatch for anything
    // else; download_url records the URL and always succeeds.
    DownloadResult download_one(const TrackRequest& r, const fs::path&,
                                const djcore::LogFn&) override {
        asked.push_back(r.title.value_or(""));
        if (r.title == "Known") return {DownloadStatus::Ok, "Artist - Known", std::nullopt};
        return {DownloadStatus::NoMatch, "", std::nullopt};
    }
    DownloadResult download_url(const std::string& url, const fs::path&,
                                const djcore::LogFn&) override {
        asked.push_back(url);
        return {DownloadStatus::Ok, "From link", std::nullopt};
    }
    std::vector<std::string> asked;
};

TEST_F(Downloads, DeezerIsAskedFirstOnlyWhenChosenAndLinksAlwaysGoThroughIt) {
    FakeDeezer deezer;
    yt.youtube("ok\tArtist - Topic\t\t\thttps://yt/ok\tUnknown\n");
    DownloadOptions chosen;
    chosen.deezer = &deezer;
    chosen.search_deezer_first = true;
    EXPECT_EQ(get(TrackRequest::search("Artist", "Known"), chosen).status, DownloadStatus::Ok);
    // With search_deezer_first set, Deezer answered "Known" and yt-dlp was never run.
    EXPECT_TRUE(yt.calls().empty());
    EXPECT_EQ(get(TrackRequest::search("Artist", "Unknown"), chosen).status, DownloadStatus::Ok);
    EXPECT_EQ(log, (std::vector<std::string>{"  not on Deezer → YouTube: Artist - Unknown"}));

    DownloadOptions youtube_first;
    youtube_first.deezer = &deezer;
    const auto link =
        get(TrackRequest::direct("https://www.deezer.com/track/1", "deezer"), youtube_first);
    EXPECT_EQ(link, (DownloadResult{DownloadStatus::Ok, "From link", std::nullopt}));
    EXPECT_EQ(deezer.asked,
              (std::vector<std::string>{"Known", "Unknown", "https://www.deezer.com/track/1"}));
}

TEST_F(Downloads, BatchLogsEachTrackAndCollectsFailures) {
    yt.youtube("ok\tc\t\t\thttps://yt/ok\tA\n");
    std::vector<std::pair<int, int>> progress;
    fs::create_directories(set());
    korvel_test::write_text(set() / "Have - It.mp3", "x");
    // The three requests give one each: a search that succeeds, a file already present, and an
    // empty request that fails with "no title".
    const auto s = download_all(
        {TrackRequest::search("", "A"), TrackRequest::search("Have", "It"), TrackRequest{}}, set(),
        {}, [this](const std::string& l) { log.push_back(l); },
        [&](int i, int n) { progress.emplace_back(i, n); });
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(s.skip, 1);
    EXPECT_EQ(s.fail, 1);
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_EQ(s.failures[0].second, "no title");
    EXPECT_NE(std::find(log.begin(), log.end(), "[1/3] OK  A"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "[2/3] already exists  Have - It"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "[3/3] FAILED  ?  (no title)"), log.end());
    // The progress callback gets the 1-based index and the total, ending at (3, 3).
    EXPECT_EQ(progress.back(), std::make_pair(3, 3));
}

TEST(DownloadRealYtdlp, DirectFileFromALocalServer) {
    korvel_test::TempDir dir;
    const fs::path song = dir.path() / "served.mp3";
    // Over 100 000 bytes, the least a download must weigh to count.
    ASSERT_EQ(djcore::process::_run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=d=10", "-b:a", "192k", song.string()})
                  .returncode,
              0);
    korvel_test::LocalHttpServer server;
    const std::string bytes = korvel_test::read_text(song);
    server.server().Get("/music/night-drive.mp3",
                        [&](const httplib::Request&, httplib::Response& res) {
                            res.set_content(bytes, "audio/mpeg");
                        });
    server.start();
    const fs::path set = dir.path() / "set";
    fs::create_directories(set);
    const auto r =
        download_one(TrackRequest::direct(server.base() + "/music/night-drive.mp3", "soundcloud"),
                     set, {}, [](const std::string&) {});
    ASSERT_EQ(r.status, DownloadStatus::Ok) << r.error.value_or("");
    EXPECT_EQ(r.name, "night-drive");
    const fs::path file = set / "night-drive.mp3";
    EXPECT_GT(fs::file_size(file), 100000u);
    const auto src = djcore::tags::_read_src_tags(file);
    EXPECT_EQ(src.title, "night-drive");
    const auto probe = djcore::process::_run(
        {"/usr/bin/python3", "-c",
         "import sys, mutagen; f = mutagen.File(sys.argv[1]); "
         "print([t.text[0] for t in f.tags.getall('TXXX') if t.desc.lower() == 'source'])",
         file.string()});
    EXPECT_NE(probe.out.find("SoundCloud"), std::string::npos) << probe.out << probe.err;
}
