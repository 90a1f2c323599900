/*
 * Tests fetching a set from a local file or a link, and the text helpers around it: ETA and time
 * formatting, scan and refine estimates, link detection, download-progress parsing and cache
 * names. Links go through whichever yt-dlp comes first on PATH. StandInYtdlp puts a scripted one
 * there. One test runs the real yt-dlp against a local HTTP server to check caching and that only
 * CACHE_KEEP sets stay cached. Log lines from every call collect in the file-level lines vector,
 * and logged looks for an exact line in it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "djcore/common/error.hpp"
#include "djcore/process/process.hpp"
#include "djcore/setid/set_fetch.hpp"
#include "djcore/setid/set_output.hpp"
#include "djcore/setid/set_times.hpp"
#include "support/local_http.hpp"
#include "support/temp_home.hpp"

using namespace djcore::setid;
namespace fs = std::filesystem;
using korvel_test::ScopedEnv;
using korvel_test::TempDir;

namespace {

std::vector<std::string> lines;
// Shared by every call given keep; only the SetFetch tests check it.
const djcore::LogFn keep = [](const std::string& m) { lines.push_back(m); };

bool logged(const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class SetFetch : public korvel_test::TempHomeTest {
  protected:
    // Cleared in the constructor so one test's log lines cannot satisfy another test's logged
    // checks.
    SetFetch() { lines.clear(); }
};

// A yt-dlp stand-in: counts its calls, prints a progress line, then runs `body` in the -o folder.
struct StandInYtdlp {
    TempDir dir;
    ScopedEnv path;
    // On each run the script appends a line to calls, finds the value after -o and moves into that
    // folder. It then prints a download progress line before body runs there.
    explicit StandInYtdlp(const std::string& body)
        : path("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin") {
        korvel_test::write_script(dir.path() / "bin/yt-dlp", R"SH(
echo x >> ")SH" + dir.path().string() + R"SH(/calls"
prev=""; for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
cd "$(dirname "$out")"
echo "[download]  42.0% of ~ 85.12MiB at  2.10MiB/s ETA 00:31"
)SH" + body);
    }
    // Number of yt-dlp runs, one line in calls per run.
    int calls() const {
        const auto text = korvel_test::read_text(dir.path() / "calls");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
};

}  // namespace

// 3 s and -4 s both give 5 s, 47 s rounds to 45 s and 89 s to 1 min. 3599 s rounds to 60 minutes
// and prints as 1 u 0 min. Scan estimates are not proportional: 100 s gives 10 and an hour gives
// 324.
TEST(SetTimes, PureCases) {
    for (const auto& [secs, text] :
         std::vector<std::pair<double, std::string>>{{3, "nog ~5 s"},
                                                     {47, "nog ~45 s"},
                                                     {89, "nog ~1 min"},
                                                     {3599, "nog ~1 u 0 min"},
                                                     {4200, "nog ~1 u 10 min"},
                                                     {-4, "nog ~5 s"}})
        EXPECT_EQ(fmt_eta(secs), text) << secs;
    EXPECT_EQ(fmt_eta(std::nullopt), "");
    EXPECT_EQ(estimate_scan_seconds(100), 10);
    EXPECT_NEAR(estimate_scan_seconds(3600), 324, 1e-9);
    // Hours show only from an hour up, and negative times clamp to 00:00. Halves go to the even
    // second: 2.5 gives 00:02 and 3.5 gives 00:04.
    for (const auto& [secs, text] : std::vector<std::pair<double, std::string>>{
             {3723, "1:02:03"}, {245, "04:05"}, {2.5, "00:02"}, {3.5, "00:04"}, {-7, "00:00"}})
        EXPECT_EQ(_fmt_t(secs), text) << secs;
    Item gap;
    gap.unknown = true;
    gap.end = 100;
    Item short_gap = gap;
    short_gap.end = 44;
    // Unknown stretches of 100 s and 44 s together give an estimate of 60.
    EXPECT_NEAR(estimate_refine_seconds({gap, short_gap}), 60, 1e-9);
}

TEST(SetFetchText, LinksAndProgressLines) {
    // A link needs an http or https scheme at the very start, in any letter case. Surrounding
    // spaces are ignored, and a space inside means it is no link.
    for (const auto& [text, url] :
         std::vector<std::pair<std::string, bool>>{{"  HTTPS://example.com/mix  ", true},
                                                   {"http://a.b/c", true},
                                                   {"example.com/mix", false},
                                                   {"https://example.com/a mix", false},
                                                   {"/music/https://x", false}})
        EXPECT_EQ(is_url(text), url) << text;
    const auto p =
        parse_download_progress("[download]  42.0% of ~ 85.12MiB at  2.10MiB/s ETA 00:31");
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->fraction, 0.42);
    EXPECT_EQ(p->remaining, 31);
    const auto unknown =
        parse_download_progress("[download] 100% of 3.00MiB at 1MiB/s ETA Unknown");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->remaining);
    EXPECT_FALSE(parse_download_progress("[download] Destination: set.webm"));
    EXPECT_EQ(parse_clock_seconds("1:02:03"), 3723);
    // Surrounding whitespace does not change the cache name, which is 12 characters long here.
    EXPECT_EQ(set_cache_name(" https://example.com/mix\n"),
              set_cache_name("https://example.com/mix"));
    EXPECT_EQ(set_cache_name("abc").size(), 12u);
}

TEST_F(SetFetch, LocalFileIsUsedInPlace) {
    const fs::path mix = home() / "my mix.wav";
    korvel_test::make_tone(mix, 2.0);
    // ~ expands to the home folder. The file is used where it lies and titled by its stem, and no
    // set cache folder is made.
    const auto info = fetch_set("~/my mix.wav", keep);
    EXPECT_EQ(info.audio, mix);
    EXPECT_EQ(info.title, "my mix");
    EXPECT_NEAR(info.duration, 2.0, 0.05);
    EXPECT_FALSE(info.url);
    EXPECT_FALSE(fs::exists(SETS_CACHE()));
    try {
        fetch_set("~/missing.mp3", keep);
        FAIL();
    } catch (const djcore::Error& e) {
        EXPECT_STREQ(e.what(), "Bestand niet gevonden: ~/missing.mp3");
    }
}

TEST_F(SetFetch, LinkWithInfoFileIsCachedAndReadOnce) {
    // The script writes a 1 s sine as set.m4a plus an info file. fetch_set reads the title,
    // channel, duration, description and chapters from it, turns the numeric id into text and
    // lower-cases the extractor.
    StandInYtdlp ytdlp(R"(
ffmpeg -nostdin -v error -y -f lavfi -i "sine=d=1" set.m4a
cat > set.info.json <<'JSON'
{"title": "Sunday Session", "channel": "DJ Chan", "duration": 3600.5, "id": 123456,
 "extractor_key": "SoundCloud", "description": "00:00 A - One\n05:30 B - Two",
 "chapters": [{"title": "C - Three", "start_time": 660.0}]}
JSON
)");
    std::vector<std::pair<double, std::optional<double>>> progress;
    // Spaces around the link are trimmed before it is used as the url and for the cache name.
    const auto info =
        fetch_set(" https://example.com/mix ", keep, std::nullopt,
                  [&](double f, std::optional<double> r) { progress.emplace_back(f, r); });
    EXPECT_EQ(info.title, "Sunday Session");
    EXPECT_EQ(info.uploader, "DJ Chan");
    EXPECT_DOUBLE_EQ(info.duration, 3600.5);
    EXPECT_EQ(info.extractor, "soundcloud");
    EXPECT_EQ(info.track_id, "123456");
    EXPECT_EQ(info.url, "https://example.com/mix");
    EXPECT_EQ(info.description, "00:00 A - One\n05:30 B - Two");
    ASSERT_EQ(info.chapters.size(), 1u);
    EXPECT_EQ(info.chapters[0].start_time, 660.0);
    EXPECT_EQ(info.audio.filename(), "set.m4a");
    EXPECT_EQ(info.cache_dir, SETS_CACHE() / set_cache_name("https://example.com/mix"));
    // Progress arrives first as the parsed line, 0.42 with 31 s left, then as a final 1.0 with
    // nothing left. The raw progress line is not copied to the log.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], std::make_pair(0.42, std::optional<double>(31)));
    EXPECT_EQ(progress[1], std::make_pair(1.0, std::optional<double>(0)));
    EXPECT_FALSE(logged("  [download]  42.0% of ~ 85.12MiB at  2.10MiB/s ETA 00:31"));

    // A second fetch of the same link comes from the cache without running yt-dlp again.
    fetch_set("https://example.com/mix", keep);
    EXPECT_EQ(ytdlp.calls(), 1);
    EXPECT_TRUE(logged("Set stond al in de cache."));
}

TEST_F(SetFetch, LeftoverPartialDownloadFailsWithTheLastErrorLine) {
    // The script leaves a .part file and exits 1 after a warning and an error. The message reports
    // the ERROR line, not the warning.
    StandInYtdlp ytdlp(R"(
: > set.webm.part
echo "WARNING: slow"
echo "ERROR: [generic] Unable to download webpage: timed out"
exit 1
)");
    try {
        fetch_set("https://example.com/broken", keep);
        FAIL();
    } catch (const djcore::Error& e) {
        EXPECT_STREQ(e.what(),
                     "Ophalen mislukt: ERROR: [generic] Unable to download webpage: timed out");
    }
}

// The real yt-dlp downloads the WAV from the local server, and the title comes from the link's
// file name.
TEST_F(SetFetch, RealYtdlpFromALocalServerAndTheCacheKeepsFour) {
    const fs::path song = home() / "served.wav";
    korvel_test::make_tone(song, 3.0);
    const std::string bytes = korvel_test::read_text(song);
    korvel_test::LocalHttpServer server;
    int requests = 0;
    server.server().Get(R"(/mix(\d)\.wav)", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(bytes, "audio/wav");
    });
    server.start();
    const auto link = [&](int i) { return server.base() + "/mix" + std::to_string(i) + ".wav"; };
    const auto first = fetch_set(link(1), keep);
    EXPECT_NEAR(first.duration, 3.0, 0.1);
    EXPECT_EQ(first.title, "mix1");
    const int after_first = requests;
    EXPECT_GT(after_first, 0);
    fetch_set(link(1), keep);
    // The second fetch of the same link makes no request.
    EXPECT_EQ(requests, after_first);
    EXPECT_TRUE(logged("Set stond al in de cache."));
    // Distinct modification times, oldest first, whatever the file system's resolution.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(10);
    // mix1 is dated ten hours back, and mixes 2 to 5 each an hour later than the one before. mix1
    // is therefore the oldest when the fifth set is added, and it is the one removed.
    fs::last_write_time(*first.cache_dir, stamp);
    for (int i = 2; i <= 5; ++i) {
        const auto info = fetch_set(link(i), keep);
        fs::last_write_time(*info.cache_dir, stamp + std::chrono::hours(i));
    }
    EXPECT_FALSE(fs::exists(*first.cache_dir));
    int kept = 0;
    for (const auto& e : fs::directory_iterator(SETS_CACHE())) kept += e.is_directory();
    // After five fetches only CACHE_KEEP set folders remain.
    EXPECT_EQ(kept, CACHE_KEEP);
}

TEST_F(SetFetch, PreviewClipsAndNoLeftoverWhenFfmpegMadeNothing) {
    korvel_test::TempDir tmp;
    // TMPDIR points at an empty folder so the clip's location and any leftover files can be
    // checked.
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const fs::path mix = home() / "mix.wav";
    korvel_test::make_tone(mix, 4.0);
    // A 2 s clip taken from 1 s into a 4 s tone.
    const auto clip = preview_clip(mix, 1.0, 2.0);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->parent_path(), tmp.path());
    EXPECT_NEAR(probe_duration(*clip), 2.0, 0.05);
    fs::remove(*clip);
    EXPECT_FALSE(preview_clip(mix, 10.0));  // past the end: ffmpeg writes no audio
    // A missing input gives no clip either.
    EXPECT_FALSE(preview_clip(home() / "-missing.mp3", 0.0));
    // Neither failed attempt left a file, and the good clip was removed above.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}
