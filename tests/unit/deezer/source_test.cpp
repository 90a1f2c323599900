// Downloads through a stand-in deemix: how it is started and configured, what lands in the
// set folder, and what the download reports.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "djcore/deezer/env.hpp"
#include "djcore/deezer/fetch.hpp"
#include "djcore/deezer/source.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/tag_keys.hpp"
#include "fake_deezer.hpp"

// The using-directives stay inside: unity builds put other tests in the same file.
namespace deezer_source_test {

using namespace djcore::deezer;
using djcore::download::DownloadResult;
using djcore::download::DownloadStatus;
using djcore::input::TrackRequest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Distinctive token text, so its presence or absence in the recorded call and the written files
// can be checked.
constexpr const char* TOKEN = "ARL-secret-0123456789";

// Sorted so comparisons do not depend on directory order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps only permission bits (07777), so modes compare directly against 0600 and 0700.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Splits on newlines; text after the last newline is dropped, which suits call.txt where every
// line ends in one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// One API candidate of "Artist", linking to the stand-in's behaviour `what` ("track/1"…).
json listed(const std::string& title, const std::string& what) {
    // Every candidate has id 1; only the link, and so the script's branch, differs.
    return {{"id", 1},
            {"title", title},
            {"artist", {{"name", "Artist"}}},
            {"link", "https://www.deezer.com/" + what}};
}

class DeezerDownloads : public korvel_test::TempHomeTest {
  protected:
    // Searches by artist and title with the plain token and the fixture environment's python.
    DownloadResult one(const std::string& artist, const std::string& title) {
        return download_one(TrackRequest::search(artist, title), folder, keep, TOKEN, dz.python());
    }
    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    korvel_test::TempDir resources;
    korvel_test::ScopedEnv no_checkout{"KORVEL_RESOURCE_DIR", resources.path().string()};
    // A PYTHONPATH that must not reach deemix; the recorded call shows it unset.
    korvel_test::ScopedEnv pythonpath{"PYTHONPATH", "/somewhere/else"};
    // Built at legacy_deezer_env(), so the download code and this fixture share one environment
    // path.
    korvel_test::FakeDeezer dz{legacy_deezer_env()};
    // Download target; a failed download must not create it.
    fs::path folder = home() / "Music/Set";
    std::vector<std::string> log;
    djcore::LogFn keep = [this](const std::string& m) { log.push_back(m); };
};

}  // namespace

TEST_F(DeezerDownloads, ATrackIsFetchedWithTheTokenOnlyInItsFileAndConvertedToM4A) {
    // The radio edit comes first in the answer but is not asked for, so the plain Song candidate,
    // linking to track/1, is the one started.
    dz.answer({{"data", {listed("Song (Radio Edit)", "track/9"), listed("Song", "track/1")}}});
    // The token arrives padded with spaces and a newline; the .arl file later holds it trimmed.
    EXPECT_EQ(download_one(TrackRequest::search("Artist", "Song"), folder, keep,
                           std::string("  ") + TOKEN + "\n", dz.python()),
              (DownloadResult{DownloadStatus::Ok, "Artist - Song", std::nullopt}));

    // Started on the best candidate's link, in a temporary folder of its own that is gone now,
    // with deemix's configuration root and without the caller's PYTHONPATH.
    const auto call = lines_of(dz.deemix_call());
    // Five arguments, then the cwd, xdg and pythonpath lines.
    ASSERT_EQ(call.size(), 8u) << dz.deemix_call();
    // The scratch folder is the value after -p, the fourth argument.
    const std::string scratch = call[3];
    EXPECT_EQ(
        std::vector(call.begin(), call.begin() + 5),
        (std::vector<std::string>{"-b", "flac", "-p", scratch, "https://www.deezer.com/track/1"}));
    EXPECT_EQ(call[5], "cwd=" + scratch);
    EXPECT_EQ(call[6], "xdg=" + deemix_config_root().string());
    EXPECT_EQ(call[7], "pythonpath=unset");
    EXPECT_FALSE(fs::exists(scratch));
    // The token reaches deemix only through the .arl file, never in the recorded arguments or
    // environment.
    EXPECT_EQ(dz.deemix_call().find(TOKEN), std::string::npos);

    const fs::path config = deemix_config_root() / "deemix";
    EXPECT_EQ(korvel_test::read_text(config / ".arl"), TOKEN);
    // Owner-only modes on the token file and the two folders above it.
    EXPECT_EQ(mode_of(config / ".arl"), 0600u);
    EXPECT_EQ(mode_of(config), 0700u);
    EXPECT_EQ(mode_of(deemix_config_root()), 0700u);
    // The configuration is compared byte for byte: flat output, artist - title names, overwrite
    // on.
    EXPECT_EQ(korvel_test::read_text(config / "config.json"),
              R"({"downloadLocation":"","tracknameTemplate":"%artist% - %title%",)"
              R"("createPlaylistFolder":false,"createArtistFolder":false,)"
              R"("createAlbumFolder":false,"maxBitrate":"9","fallbackBitrate":false,)"
              R"("overwriteFile":"y"})");

    // Under the wanted name, with deemix's tags and cover and our source tag; no FLAC left.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Artist - Song.m4a"}));
    const fs::path m4a = folder / "Artist - Song.m4a";
    const auto tags = djcore::tags::_read_src_tags(m4a);
    EXPECT_EQ(tags.artist, "Deezer Artist");
    EXPECT_EQ(tags.title, "Deezer Title");
    EXPECT_EQ(tags.album, "Deezer Album");
    EXPECT_TRUE(djcore::tags::_has_cover(m4a));
    // The source tag records the conversion path.
    EXPECT_EQ(djcore::tags::detail::read_field(m4a, "", djcore::tags::mp4::SOURCE, ""),
              "Deezer (FLAC->AAC 256k)");

    // A second request for the same track finds Artist - Song.m4a and reports Skip.
    EXPECT_EQ(one("Artist", "Song"),
              (DownloadResult{DownloadStatus::Skip, "Artist - Song", std::nullopt}));
}

TEST_F(DeezerDownloads, LinksKeepDeemixNamesAndCountTheirTracks) {
    // The album branch writes twelve full tracks; the 5000-byte leftover and cover.jpg do not
    // remain among the names.
    EXPECT_EQ(download_url("https://www.deezer.com/album/12", folder, keep, TOKEN, dz.python()),
              (DownloadResult{DownloadStatus::Ok, "12 tracks (Deezer link)", std::nullopt}));
    const auto names = names_in(folder);
    ASSERT_EQ(names.size(), 12u) << ::testing::PrintToString(names);
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "Deezer Artist - Track " + std::to_string(i) + ".m4a";
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }

    const fs::path single = home() / "Music/Single";
    // The single track is written into a subfolder of the output yet lands flat in the target
    // under deemix's name.
    EXPECT_EQ(download_url("https://www.deezer.com/track/1", single, keep, TOKEN, dz.python()),
              (DownloadResult{DownloadStatus::Ok, "Deezer Artist - Deezer Title", std::nullopt}));
    EXPECT_EQ(names_in(single), (std::vector<std::string>{"Deezer Artist - Deezer Title.m4a"}));
}

// The lossless file is a good track: it stays, under the name the next run looks for.
TEST_F(DeezerDownloads, AFlacThatCannotBeConvertedIsKeptUnderTheWantedName) {
    // track/bad writes 150000 zero bytes under a .flac name: large enough to keep, unlike the
    // album's 5000-byte leftover, but not convertible.
    dz.answer({{"data", {listed("Song", "track/bad")}}});
    EXPECT_EQ(one("Artist", "Song"),
              (DownloadResult{DownloadStatus::Ok, "Artist - Song", std::nullopt}));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Artist - Song.flac"}));
    EXPECT_TRUE(
        logged("  Could not convert Broken Artist - Broken.flac to M4A — the lossless FLAC is "
               "kept."));
    // The next run finds the .flac under the wanted name and skips.
    EXPECT_EQ(one("Artist", "Song"),
              (DownloadResult{DownloadStatus::Skip, "Artist - Song", std::nullopt}));
}

TEST_F(DeezerDownloads, DeemixsLastErrorLineIsTheReasonWithTheTokenMasked) {
    // The script's stderr line with the token replaced by *** and cut to 200 characters; the 250
    // x's make the cut visible.
    const std::string reason =
        ("ERROR: login refused for ARL ***: " + std::string(250, 'x')).substr(0, 200);
    // track/0 falls to the script's error branch, which exits 1.
    EXPECT_EQ(download_url("https://www.deezer.com/track/0", folder, keep, TOKEN, dz.python()),
              (DownloadResult{DownloadStatus::Fail, "https://www.deezer.com/track/0", reason}));
    dz.answer({{"data", {listed("Song", "track/0")}}});
    EXPECT_EQ(one("Artist", "Song"),
              (DownloadResult{DownloadStatus::Fail, "Artist - Song", reason}));
    // A failed download leaves no set folder behind.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(DeezerDownloads, WithoutTitleTokenEnvironmentOrMatchNothingIsStarted) {
    const std::string link = "https://www.deezer.com/track/1";
    const std::optional<fs::path> python = dz.python();
    struct Case {
        const char* what;
        DownloadResult got;
        DownloadResult want;
    };
    // A request with only an id and no title; the result names it by that id.
    TrackRequest untitled;
    untitled.id = "sp1";
    // Every download runs while the array is built; the search answers the default empty data
    // list, so the search case finds no match.
    const Case cases[] = {
        {"no title",
         download_one(untitled, folder, keep, TOKEN, python),
         {DownloadStatus::Fail, "sp1", "no title"}},
        {"no token",
         download_one(TrackRequest::search("A", "B"), folder, keep, {}, python),
         {DownloadStatus::Fail, "A - B", NO_TOKEN_REASON}},
        {"no environment",
         download_one(TrackRequest::search("A", "B"), folder, keep, TOKEN, {}),
         {DownloadStatus::Fail, "A - B", NO_ENV_REASON}},
        {"not on Deezer",
         download_one(TrackRequest::search("A", "B"), folder, keep, TOKEN, python),
         {DownloadStatus::NoMatch, "A - B", "not found on Deezer"}},
        {"link without token",
         download_url(link, folder, keep, {}, python),
         {DownloadStatus::Fail, link, NO_TOKEN_REASON}},
        {"link without environment",
         download_url(link, folder, keep, TOKEN, {}),
         {DownloadStatus::Fail, link, NO_ENV_REASON}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // An empty record proves none of the cases started the script.
    EXPECT_EQ(dz.deemix_call(), "");
}

}  // namespace deezer_source_test
