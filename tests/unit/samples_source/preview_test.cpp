/*
 * Tests fetch_preview, with a shell script in place of yt-dlp that logs its arguments and writes
 * $SIZE zero bytes to the -o path as an .m4a file. The first call downloads into the preview
 * folder, under a name taken from the hash of the normalised artist|title, and a later call with
 * the same key reuses that file. A download that is too small, or a program that cannot run, gives
 * nullopt and one log line.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "djcore/samples_source/lookup_cache.hpp"
#include "djcore/samples_source/records.hpp"
#include "djcore/samples_source/samples_source.hpp"
#include "support/temp_home.hpp"

using namespace djcore::samples_source;
namespace fs = std::filesystem;

class SamplesPreview : public korvel_test::TempHomeTest {
  protected:
    // Stands in for yt-dlp: notes its arguments and writes SIZE bytes where "-o" points.
    SamplesPreview() {
        // ${out%.%(ext)s} strips the yt-dlp template suffix, so the file lands at the .m4a name
        // that fetch_preview checks.
        korvel_test::write_script(ytdlp_, R"(echo "$@" >> ")" + calls_.string() + R"("
out=""
while [ $# -gt 0 ]; do [ "$1" = "-o" ] && out="$2"; shift; done
head -c "$SIZE" /dev/zero > "${out%.%(ext)s}.m4a"
)");
    }
    // Each line of calls.txt is one invocation, and a missing file means no call has been made
    // yet.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        if (!fs::exists(calls_)) return lines;
        std::istringstream in(korvel_test::read_text(calls_));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    fs::path ytdlp_ = home() / "bin/yt-dlp";
    fs::path calls_ = home() / "calls.txt";
    std::vector<std::string> log_;
    djcore::LogFn log = [this](const std::string& l) { log_.push_back(l); };
};

TEST_F(SamplesPreview, AnExcerptIsFetchedOnceAndReusedFromTheCache) {
    korvel_test::ScopedEnv size("SIZE", "2000");
    const auto first =
        fetch_preview("The Artist", "A Title", ytdlp_.string(), "/opt/ff/ffmpeg", 45, log);
    const fs::path expected =
        preview_dir() / (sha1_hex("the artist|a title").substr(0, 16) + ".m4a");
    EXPECT_EQ(first, expected);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0],
              "-f bestaudio/best --no-playlist --download-sections *0-45 --force-keyframes-at-cuts "
              "--ffmpeg-location /opt/ff -x --audio-format m4a -o " +
                  (preview_dir() / sha1_hex("the artist|a title").substr(0, 16)).string() +
                  ".%(ext)s ytsearch1:The Artist A Title audio");

    // A different case and the extra punctuation normalise to the same key, so the cached file is
    // returned without a new call.
    EXPECT_EQ(fetch_preview("the artist", "a title!", ytdlp_.string(), "ffmpeg", 45, log),
              expected);
    EXPECT_EQ(calls().size(), 1u) << "the cached excerpt is used";
    EXPECT_TRUE(log_.empty());
}

TEST_F(SamplesPreview, ATinyDownloadOrAMissingProgramGivesNothing) {
    korvel_test::ScopedEnv size("SIZE", "1024");
    // With 1024 bytes the download counts as too small. The empty artist leaves only the title in
    // the search and gives the key "|short", and a bare ffmpeg name is passed on unchanged.
    EXPECT_EQ(fetch_preview("", "Short", ytdlp_.string(), "ffmpeg", 45, log), std::nullopt);
    EXPECT_EQ(calls().at(0).substr(calls()[0].find("--ffmpeg-location")),
              "--ffmpeg-location ffmpeg -x --audio-format m4a -o " +
                  (preview_dir() / sha1_hex("|short").substr(0, 16)).string() +
                  ".%(ext)s ytsearch1:Short audio");
    EXPECT_EQ(log_, std::vector<std::string>{"  no preview found (Short)"});

    log_.clear();
    // A program path that does not exist produces a "preview failed" line carrying the error.
    EXPECT_EQ(fetch_preview("A", "Gone", (home() / "missing").string(), "ffmpeg", 45, log),
              std::nullopt);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("  preview failed (Gone): ", 0), 0u) << log_[0];
}
