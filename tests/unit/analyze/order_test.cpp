/*
 * Tests the set-ordering helpers. These cover Camelot transition costs and parsing, harmonic
 * ordering, relative energy scores, tempo-then-energy playlists, BPM/key filename prefixes, m3u8
 * writing and analyze_tags' per-file log. Most tests build their folder with tagged(), which makes
 * a short tone and writes tempo and key tags into it. The tests then read back the resulting
 * playlist text and the last log line.
 */
#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "djcore/analyze/analyze_tags.hpp"
#include "djcore/analyze/energy.hpp"
#include "djcore/analyze/harmonic.hpp"
#include "djcore/analyze/m3u8.hpp"
#include "djcore/tags/writers.hpp"
#include "support/temp_home.hpp"

using namespace djcore::analyze;
namespace fs = std::filesystem;

namespace {

// Makes a 0.5 s tone under the name given, then writes the tags. A nullopt bpm and empty key
// strings give a file with no tempo or key.
fs::path tagged(const fs::path& dir, const std::string& name, std::optional<double> bpm,
                const std::string& key, const std::string& camelot) {
    const fs::path file = dir / name;
    korvel_test::make_tone(file, 0.5);
    djcore::tags::_write_bpm_key_tags(file, bpm, key, camelot);
    return file;
}

// Returns the whole file as text, so each playlist is compared in full, including the #EXTM3U
// header.
std::string lines_of(const fs::path& m3u) {
    return korvel_test::read_text(m3u);
}

}  // namespace

TEST(Harmonic, CostTable) {
    // Costs: same code 0; one step around the wheel or a switch of letter at the same number 1,
    // with 12A to 1A wrapping; two steps 2; 8A to 9B 3; 8A to 2B 5. An unparseable code, including
    // "123A", costs 4.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"12A", "1A", 1}, {"8A", "8B", 1}, {"8A", "9B", 3}, {"8A", "10A", 2},
        {"8A", "8A", 0},  {"8A", "x", 4},  {"8A", "2B", 5}, {"8A", "123A", 4},
    };
    for (const auto& [a, b, want] : cases) EXPECT_EQ(_harm_cost(a, b), want) << a << " " << b;
    EXPECT_EQ(_harm_cost(std::nullopt, "8A"), 4);
    EXPECT_EQ(_parse_cam("11B"), std::make_pair(11, 'B'));
    // A lowercase letter is not accepted.
    EXPECT_EQ(_parse_cam("8a"), std::nullopt);
}

// All three tempi lie within 5 BPM of each other. Only the key decides the order, and b, a, c
// makes 8A to 9A the single 1-cost step.
TEST(Harmonic, LocalSearchImprovesTransitionsWithinTheBand) {
    korvel_test::TempDir dir;
    tagged(dir.path(), "a.mp3", 120, "Am", "8A");
    tagged(dir.path(), "b.mp3", 121, "Ebm", "3A");
    tagged(dir.path(), "c.mp3", 122, "Em", "9A");
    std::vector<std::string> log;
    const auto name =
        harmonic_order(dir.path(), 5, "Fri: day", [&](const std::string& l) { log.push_back(l); });
    // The colon in the set name becomes an underscore in the file name.
    ASSERT_EQ(name, "Fri_ day - harmonic.m3u8");
    EXPECT_EQ(lines_of(dir.path() / *name), "#EXTM3U\nb.mp3\na.mp3\nc.mp3\n");
    EXPECT_EQ(log.back(),
              "Harmonic order: 1/2 smooth transitions. Playlist: Fri_ day - harmonic.m3u8");
}

TEST(Energy, ScoresAreRelativeAndRoundHalfToEven) {
    // Energy is relative to the other tracks' integrated loudness, from 1 at -14 to 10 at -8. The
    // track without a measurement gets no score.
    const auto e = score_energy({{"quiet", -14.0, 8.0, 120},
                                 {"mid", -11.0, 6.0, 125},
                                 {"loud", -8.0, 4.0, 130},
                                 {"unmeasured", std::nullopt, std::nullopt, 128}});
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e.at("quiet").energy, 1);
    EXPECT_EQ(e.at("quiet").stars, 1);
    EXPECT_EQ(e.at("mid").energy, 6);  // frac 0.5 -> 5.5 -> 6
    EXPECT_EQ(e.at("mid").stars, 3);
    EXPECT_EQ(e.at("loud").energy, 10);
    EXPECT_EQ(e.at("loud").stars, 5);
    // With nothing to compare against, a lone track scores the lowest.
    const auto single = score_energy({{"only", -10.0, 5.0, 128}});
    EXPECT_EQ(single.at("only").energy, 1);
    EXPECT_EQ(single.at("only").stars, 1);
}

TEST(Energy, OrderIsTempoThenEnergyAndReportsGaps) {
    korvel_test::TempDir dir;
    tagged(dir.path(), "B.mp3", 124, "", "");
    tagged(dir.path(), "a.mp3", 124, "", "");
    tagged(dir.path(), "fast.mp3", 140, "", "");
    tagged(dir.path(), "untagged.mp3", std::nullopt, "", "");
    // a.mp3 is listed before B.mp3 even though 'B' sorts first by byte value. So the tie between
    // equal tempo and energy is not broken by plain byte order. The untagged file comes last.
    Energies energies{{"B.mp3", {5, 3, -10, 5.0, 124}},
                      {"a.mp3", {5, 3, -10, 5.0, 124}},
                      {"fast.mp3", {2, 1, -12, 5.0, 140}}};
    std::vector<std::string> log;
    const auto name = energy_order(dir.path(), {.set_name = "My Set", .energies = energies},
                                   [&](const std::string& l) { log.push_back(l); });
    ASSERT_EQ(name, "My Set.m3u8");
    EXPECT_EQ(lines_of(dir.path() / *name), "#EXTM3U\na.mp3\nB.mp3\nfast.mp3\nuntagged.mp3\n");
    // The one reported jump is the 124 to 140 step.
    EXPECT_EQ(log.back(),
              "Order (tempo ↑, energy ↑ within): 124 → 140 BPM; 1 jump(s) >5 at real "
              "tempo gaps (124->140). Playlist: My Set.m3u8");

    log.clear();
    // A single measured track is too few, so no playlist name comes back.
    EXPECT_EQ(
        energy_order(dir.path(),
                     {.set_name = "x", .energies = Energies{{"a.mp3", {5, 3, -10, 5.0, 124}}}},
                     [&](const std::string& l) { log.push_back(l); }),
        std::nullopt);
    EXPECT_EQ(log.back(), "Too few measurable tracks for an order; skipped.");
}

// With keys kept, the tempo becomes a three-digit field and the Camelot code follows it. A file
// without tempo gets "000". A name that already carries a prefix is left alone even without tags,
// so only 2 of 3 files are renamed. The second call renames nothing. Calling with false rewrites
// the names without the key.
TEST(PrefixNames, RenamesFromTagsOrOldPrefixOnce) {
    korvel_test::TempDir dir;
    tagged(dir.path(), "Artist - Title.mp3", 95, "Fm", "4A");
    tagged(dir.path(), "No Tempo.mp3", std::nullopt, "", "");
    korvel_test::make_tone(dir.path() / "124 - 9A - X.mp3", 0.5);  // tags lost, name kept
    std::vector<std::string> log;
    const auto logger = [&](const std::string& l) { log.push_back(l); };
    prefix_names(dir.path(), true, logger);
    EXPECT_TRUE(fs::exists(dir.path() / "095 - 4A - Artist - Title.mp3"));
    EXPECT_TRUE(fs::exists(dir.path() / "000 - No Tempo.mp3"));
    EXPECT_TRUE(fs::exists(dir.path() / "124 - 9A - X.mp3"));
    EXPECT_EQ(log.back(), "2 files renamed (BPM + key first).");
    EXPECT_EQ(lines_of(dir.path() / "playlist.m3u8"),
              "#EXTM3U\n000 - No Tempo.mp3\n095 - 4A - Artist - Title.mp3\n124 - 9A - X.mp3\n");
    prefix_names(dir.path(), true, logger);
    EXPECT_EQ(log.back(), "0 files renamed (BPM + key first).");
    prefix_names(dir.path(), false, logger);
    EXPECT_TRUE(fs::exists(dir.path() / "095 - Artist - Title.mp3"));
    EXPECT_EQ(order_prefixed_name("A - B.flac", 128, "8A"), "128 - 8A - A - B.flac");
}

// Files inside the folder are written by bare name; files elsewhere are written as absolute paths.
TEST(Playlist, OwnFilesBareOthersAbsolute) {
    korvel_test::TempDir dir, other;
    korvel_test::write_text(dir.path() / "a.mp3", "x");
    _write_m3u(dir.path(), "p.m3u8", {dir.path() / "a.mp3", other.path() / "b.flac"});
    EXPECT_EQ(lines_of(dir.path() / "p.m3u8"),
              "#EXTM3U\na.mp3\n" + (other.path() / "b.flac").string() + "\n");
}

// Silence has no tempo or key, so the line shows "?". Progress is reported once, as 1 of 1.
TEST(AnalyzeTags, WritesAndLogsPerFile) {
    korvel_test::TempDir dir;
    korvel_test::make_silence(dir.path() / "quiet.wav", 6);
    std::vector<std::string> log;
    std::vector<std::pair<int, int>> progress;
    analyze_tags(
        dir.path(), true, true, [&](const std::string& l) { log.push_back(l); },
        [&](int i, int n) { progress.emplace_back(i, n); });
    EXPECT_EQ(log, (std::vector<std::string>{"[1/1] ?  quiet.wav"}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 1}}));
}
