// "korvel originals" end to end against the local stand-ins of Genius and MusicBrainz (reached
// through the host map the program reads from its environment) and the stand-in yt-dlp.

#include <gtest/gtest.h>

#include "../download/fake_ytdlp.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tools/files.hpp"
#include "support/fake_sample_services.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the built korvel binary with "originals" and the given arguments, returning its exit code
// and both output streams.
djcore::process::RunResult korvel_originals(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel",
                                     "originals"};
    argv.insert(argv.end(), args.begin(), args.end());
    return djcore::process::_run(argv);
}

class OriginalsCommand : public korvel_test::TempHomeTest {
  protected:
    // One tagged file, "Artist"/"Track". Genius lists one song it samples, with a url, and one
    // song that samples it, without a url and named through artist_names. MusicBrainz finds no
    // recording.
    OriginalsCommand() {
        fs::create_directories(set_);
        korvel_test::make_tagged_tone(set_ / "01.mp3", "Artist", "Track");
        services_.genius_song(
            "Artist Track", 7,
            {{{"relationship_type", "samples"},
              {"songs",
               {{{"primary_artist", {{"name", "Old Band"}}},
                 {"title", "Old Song"},
                 {"url", "https://genius.com/old"}}}}},
             {{"relationship_type", "sampled_in"},
              {"songs", {{{"artist_names", "Young Band"}, {"title", "New Song"}}}}}},
            "Track");
        services_.answer("musicbrainz", "search|recording:\"Track\" AND artist:\"Artist\"",
                         {{"recordings", nlohmann::json::array()}});
    }

    korvel_test::FakeSampleServices services_;
    // Declared after `services_`; members are initialised in declaration order, so
    // services_.base() is ready when this variable is built. Both sites are routed to the same
    // local server.
    korvel_test::ScopedEnv hosts_{"KORVEL_HOST_MAP", "genius.com=" + services_.base() +
                                                         ",musicbrainz.org=" + services_.base()};
    korvel_test::ScopedEnv strict_{"KORVEL_HOST_MAP_STRICT", "1"};
    fs::path set_ = home() / "Sets/Friday";
};

TEST_F(OriginalsCommand, ListsEachTracksRecordsOriginalsFirst) {
    const auto listed = korvel_originals({set_.string()});
    ASSERT_EQ(listed.returncode, 0) << listed.err;
    // The original comes first with its Genius url. The sampler has no url, so a WhoSampled search
    // link is built from its artist and title, with spaces encoded as %20.
    EXPECT_EQ(listed.out,
              "Artist \u2013 Track\n"
              "  original    sample  Old Band \u2013 Old Song  https://genius.com/old\n"
              "  sampled by  sample  Young Band \u2013 New Song  "
              "https://www.whosampled.com/search/?q=Young%20Band%20New%20Song\n");

    // Sets holds only the Friday folder and no audio file directly, so the command exits with 1.
    const auto empty = korvel_originals({(home() / "Sets").string()});
    EXPECT_EQ(empty.returncode, 1);
    EXPECT_NE(empty.err.find("No audio files in this folder"), std::string::npos) << empty.err;
}

// --add ticks every original (not the tracks that sample ours) and runs the originals flow;
// with --json its log goes to standard error, so standard output stays one JSON text.
TEST_F(OriginalsCommand, AddDownloadsEveryOriginalAsASetAndAnnotatesTheTracks) {
    korvel_test::FakeYtdlp yt;
    yt.youtube("v1\tSome Channel\t\t\thttps://yt/v1\tSome upload\n");
    const auto r =
        korvel_originals({set_.string(), "--json", "--add", "--playlist", "Diggers", "--annotate"});
    ASSERT_EQ(r.returncode, 0) << r.out << r.err;
    // Parsing the whole of standard output proves it holds nothing but the JSON text.
    const auto tracks = nlohmann::json::parse(r.out);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]["samples"].size(), 2u);
    // Only the one original is added; the track that samples ours is not.
    EXPECT_NE(r.err.find("1 originals → playlist 'Diggers'."), std::string::npos) << r.err;

    const fs::path added = home() / "Music/Korvel DJ/Diggers";
    const auto files = djcore::tools::_audio_files(added);
    ASSERT_EQ(files.size(), 1u) << r.err;
    EXPECT_NE(files[0].filename().string().find("Old Band - Old Song.mp3"), std::string::npos);
    EXPECT_NE(korvel_test::read_text(added / ".sample-origins.json").find("Artist \u2013 Track"),
              std::string::npos);
    EXPECT_EQ(djcore::tags::_read_comment(set_ / "01.mp3"),
              "\U0001F39A Samples: Old Band \u2013 Old Song");
    // After the key the analysis put there.
    const std::string block = "\U0001F4C0 Origineel \u2014 gesampled in: Artist \u2013 Track";
    const std::string comment = djcore::tags::_read_comment(files[0]);
    // The min() keeps substr in range when the comment is shorter than the block; in that case the
    // whole comment is compared and the check fails with the comment shown.
    EXPECT_EQ(comment.substr(comment.size() - std::min(comment.size(), block.size())), block)
        << comment;
}

}  // namespace
