// The offline library recognizer end to end: tracks generated here are indexed, a mix of them
// is identified through analyse_set and through the command line.

#include <gtest/gtest.h>

#include "djcore/process/process.hpp"
#include "djcore/setid/analyse.hpp"
#include "djcore/setid/set_fetch.hpp"
#include "djcore/setid/set_output.hpp"
#include "djcore/setidlib/library_store.hpp"
#include "support/fixture_cache.hpp"
#include "support/temp_home.hpp"

using namespace djcore::setid;
namespace fs = std::filesystem;
using korvel_test::ScopedEnv;

namespace {

// The worker binary built alongside the tests; worker_ points LIBRARY_WORKER_ENV at it for the
// length of each test.
const fs::path WORKER = fs::path(KORVEL_TEST_BINARY_DIR) / "src/main/setid_library_worker";
// The korvel command line from the same build tree, run as a child process by the last test.
const fs::path CLI = fs::path(KORVEL_TEST_BINARY_DIR) / "src/main/korvel";

// Runs ffmpeg with -nostdin so it never waits on the terminal, with only errors printed and -y to
// overwrite existing files. A failing ASSERT_EQ here ends only this helper, so the caller goes on
// after the failure is recorded.
void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    const auto r = djcore::process::_run(args);
    ASSERT_EQ(r.returncode, 0) << r.err;
}

// Two minutes whose pitch moves: a seeded sequence of quarter-second notes with a harmonic,
// over a kick every half second. Steady tones would all fingerprint alike.
void make_track(const fs::path& file, int seed) {
    // floor(t*4) numbers each quarter-second note, and the seed is mixed into that number so each
    // track gets its own sequence. The fractional part, times 24 and floored, picks 0 to 23
    // semitones above 110 Hz.
    const std::string f = "110*pow(2,floor(mod(abs(sin((floor(t*4)+1)*12.9898+" +
                          std::to_string(seed) + "*78.233))*43758.5453,1)*24)/12)";
    // The note and its octave sound over a 55 Hz tone that restarts every half second and decays
    // by exp(-20*mod(t,0.5)). The audio is 22050 Hz, 120 s long and encoded at 128k.
    ffmpeg({"-f", "lavfi", "-i",
            "aevalsrc='0.35*sin(2*PI*" + f + "*t)+0.2*sin(4*PI*" + f +
                "*t)+0.3*sin(2*PI*55*t)*exp(-20*mod(t,0.5))':s=22050:d=120",
            "-b:a", "128k", file.string()});
}

// One expected item of the mix: the title analyse_set should report (empty for the unindexed
// stretch) and its start in seconds. A gives 100 s after the 20 s trim, so B overlaps 92 to 100
// and starts at 96. A and B together last 212 s. C lasts 120/1.06 = 113.2 s, so its crossfade runs
// from 204 and it starts at 208. U starts at 309.2 + 4 = 313.2 and D at 421.2 + 4 = 425.2.
struct Truth {
    const char* title;
    double start;
};
// A from 20 s into it, then B, C played 6 % fast, the unindexed U and D, with 8 s crossfades;
// each track starts in the middle of its crossfade.
const Truth MIX[] = {
    {"Song A", 0}, {"Song B", 96}, {"Song C", 208}, {"", 313.2}, {"Song D", 425.2}};

class LibraryRecognizer : public korvel_test::TempHomeTest {
  protected:
    // Six two-minute tracks and the mix take half a minute to make: made once per build tree.
    static void SetUpTestSuite() {
        // audio_ is shared by every test of the suite and is read only through library() and
        // mix().
        audio_ = korvel_test::cached_fixture("setid-library-v1", make_audio);
    }
    // Writes five tracks into library/ and U beside that folder so it is never indexed, then
    // builds the mix. E is indexed but left out of the mix.
    static void make_audio(const fs::path& dir) {
        const fs::path lib = dir / "library";
        fs::create_directories(lib);
        const char* names[] = {"Artist A - Song A", "Artist B - Song B", "Artist C - Song C",
                               "Artist D - Song D", "Artist E - Song E"};
        // Seeds 1 to 5 for A to E, and 6 for U, keep every track's note sequence apart.
        for (int i = 0; i < 5; ++i) make_track(lib / (std::string(names[i]) + ".mp3"), i + 1);
        make_track(dir / "U.mp3", 6);
        const auto in = [&](const char* n) { return (lib / (std::string(n) + ".mp3")).string(); };
        // -ss placed before the first -i trims only A, starting it 20 s in. C is resampled and its
        // rate is set 6 % higher, so it plays faster and shorter. The four acrossfades then chain
        // A, B, C, U and D with 8 s overlaps.
        ffmpeg({"-ss",
                "20",
                "-i",
                in(names[0]),
                "-i",
                in(names[1]),
                "-i",
                in(names[2]),
                "-i",
                (dir / "U.mp3").string(),
                "-i",
                in(names[3]),
                "-filter_complex",
                "[2:a]aresample=44100,asetrate=44100*1.06,aresample=44100[c];"
                "[0:a][1:a]acrossfade=d=8[ab];[ab][c]acrossfade=d=8[abc];"
                "[abc][3:a]acrossfade=d=8[abcu];[abcu][4:a]acrossfade=d=8[out]",
                "-map",
                "[out]",
                "-ar",
                "44100",
                "-b:a",
                "128k",
                (dir / "mix.mp3").string()});
    }
    static fs::path library() { return audio_ / "library"; }
    static fs::path mix() { return audio_ / "mix.mp3"; }

    // directory_iterator has no fixed order, so the paths are sorted to reach the index in the
    // same order on every run.
    std::vector<fs::path> library_files() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(library())) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    ScopedEnv worker_{LIBRARY_WORKER_ENV, WORKER.string()};
    std::vector<std::string> log;
    // Collects every log line from the code under test in log.
    djcore::LogFn keep = [this](const std::string& m) { log.push_back(m); };
    static fs::path audio_;
};
fs::path LibraryRecognizer::audio_;

}  // namespace

// Indexing twice first adds five tracks, then finds all five unchanged. A copy of E under another
// path counts as a sixth track. The later call with an empty list drops only the copy whose file
// was removed, so an entry is dropped when its file vanishes, not when the list leaves it out.
TEST_F(LibraryRecognizer, IndexSkipsUnchangedAndDropsVanished) {
    const fs::path db = djcore::setidlib::SETID_LIBRARY_DB();
    auto s = djcore::setidlib::update_library_index(library_files(), db, keep);
    EXPECT_EQ(s.added, 5);
    s = djcore::setidlib::update_library_index(library_files(), db, keep);
    EXPECT_EQ(s.unchanged, 5);
    EXPECT_EQ(s.added, 0);
    const fs::path copy = home() / "Artist E - Song E.mp3";
    fs::copy_file(library() / "Artist E - Song E.mp3", copy);
    djcore::setidlib::update_library_index({copy}, db, keep);
    EXPECT_EQ(djcore::setidlib::library_size(db), 6);
    fs::remove(copy);
    s = djcore::setidlib::update_library_index({}, db, keep);
    EXPECT_EQ(s.dropped, 1);
    const auto tracks = djcore::setidlib::load_library(db);
    ASSERT_EQ(tracks.size(), 5u);
    // Artist and title are split from the 'Artist - Title' file name.
    EXPECT_EQ(tracks[0].artist, "Artist A");
    EXPECT_EQ(tracks[0].title, "Song A");
    EXPECT_GT(tracks[0].items.size(), 900u);  // two minutes at about eight items a second
}

// No index is built in this test, so analyse_set must throw, and its message must name the command
// that builds one.
TEST_F(LibraryRecognizer, MissingIndexStopsBeforeScanning) {
    try {
        analyse_set(mix().string(), keep, {.recognizer = RECOGNIZER_LIBRARY});
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("korvel setid index"), std::string::npos) << e.what();
    }
}

TEST_F(LibraryRecognizer, MixOfIndexedTracksInOrder) {
    djcore::setidlib::update_library_index(library_files(), djcore::setidlib::SETID_LIBRARY_DB(),
                                           keep);
    const auto result = analyse_set(mix().string(), keep, {.recognizer = RECOGNIZER_LIBRARY});
    const auto& items = result.items;
    // On failure the whole tracklist is printed to show what was found.
    ASSERT_EQ(items.size(), std::size(MIX)) << items_to_tracklist(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].title, MIX[i].title) << items_to_tracklist(items);
        EXPECT_NEAR(items[i].start, MIX[i].start, 10.0) << items[i].title;
        // Recognized items come from the library, and the unindexed U comes back as an unknown gap
        // item.
        EXPECT_EQ(items[i].source, items[i].unknown ? "gat" : "bibliotheek");
    }
    // C, played 6 % fast, is reported with variant r0.94.
    EXPECT_EQ(items[2].variant, "r0.94");
    EXPECT_TRUE(items[3].unknown);
    EXPECT_EQ(items[3].refined, true);
}

TEST_F(LibraryRecognizer, DescriptionOfALinkFillsTheUnknownStretch) {
    djcore::setidlib::update_library_index(library_files(), djcore::setidlib::SETID_LIBRARY_DB(),
                                           keep);
    korvel_test::TempDir bin;
    // A yt-dlp script goes first on PATH, so analyse_set fetches the link through it.
    ScopedEnv path("PATH", (bin.path() / "bin").string() + ":/usr/bin:/bin");
    // The script finds the value after -o and copies the mix beside that path as set.mp3. It also
    // writes an info file whose description lists one track at 05:09, that is 309 s, close to
    // where U's crossfade begins at 309.2 s.
    korvel_test::write_script(bin.path() / "bin/yt-dlp", R"SH(
prev=""; for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
dir="$(dirname "$out")"
cp ")SH" + mix().string() + R"SH(" "$dir/set.mp3"
printf '{"title": "Library Night", "description": "05:09 Artist U - Song U"}' > "$dir/set.info.json"
)SH");
    const auto result = analyse_set("https://mixes.example/library-night", keep,
                                    {.recognizer = RECOGNIZER_LIBRARY});
    // Passing the info lets the tracklist draw on the description.
    const std::string text = items_to_tracklist(result.items, &result.info);
    // The described track fills the unknown stretch, tagged as taken from the description, so no
    // ID - ID placeholder is left.
    EXPECT_NE(text.find("Artist U - Song U  [uit beschrijving]"), std::string::npos) << text;
    EXPECT_EQ(text.find("ID - ID"), std::string::npos) << text;
}

TEST_F(LibraryRecognizer, CommandLineIndexesThenPrintsTheTracklist) {
    // Builds the index through the command line rather than update_library_index.
    auto r = djcore::process::_run({CLI.string(), "setid", "index", library().string()});
    ASSERT_EQ(r.returncode, 0) << r.out << r.err;
    // With --fast and --lines, stdout holds plain 'Artist - Title' lines for A, B and D only. The
    // sped-up C is missing there, while the full run below lists it.
    r = djcore::process::_run(
        {CLI.string(), "setid", mix().string(), "--recognizer", "library", "--fast", "--lines"});
    ASSERT_EQ(r.returncode, 0) << r.err;
    EXPECT_EQ(r.out, "Artist A - Song A\nArtist B - Song B\nArtist D - Song D\n");
    // The count of recognized tracks goes to stderr.
    EXPECT_NE(r.err.find("nummers herkend"), std::string::npos);
    r = djcore::process::_run({CLI.string(), "setid", mix().string(), "--recognizer", "library"});
    ASSERT_EQ(r.returncode, 0) << r.err;
    // Position of a text in the full tracklist, or npos when the text is absent.
    const auto at = [&](const char* text) { return r.out.find(text); };
    EXPECT_LT(at("Artist B - Song B"), at("Artist C - Song C")) << r.out;
    EXPECT_LT(at("Artist C - Song C"), at("ID - ID")) << r.out;
    EXPECT_LT(at("ID - ID"), at("Artist D - Song D")) << r.out;
    // npos compares greater than any position, so the check above would pass with D missing; this
    // one makes sure D is printed.
    EXPECT_NE(at("Artist D - Song D"), std::string::npos) << r.out;
}
