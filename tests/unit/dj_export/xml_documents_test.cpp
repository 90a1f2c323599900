/*
 * Tests the rekordbox.xml and traktor.nml writers. Each is checked byte for byte on one small
 * track, then parsed back with ElementTree for a mixed set covering escaping, rounding, a missing
 * grid, tempo zero, non-MP3 kinds, and marks with and without slots; the empty and unwritable
 * cases are covered too. track fills an ExportTrack, taking the title from the path stem and
 * leaving the other fields at their defaults. mixed_set then overrides fields on three such
 * tracks, and fixed_volume pins every path to one volume mounted at "/" so that the keys do not
 * depend on the machine.
 */
#include <gtest/gtest.h>

#include "djcore/common/atomic_file.hpp"
#include "djcore/dj_export/documents.hpp"
#include "support/temp_home.hpp"
#include "unit/dj_export/export_support.hpp"

using namespace djcore::dj_export;
using korvel_test::dj_export::attr;
using korvel_test::dj_export::attr_names;
using korvel_test::dj_export::parse_xml;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

MarkRecord mark(bool is_loop, double start, std::optional<double> end, std::int64_t slot,
                std::int64_t color, std::string label) {
    return {is_loop, start, end, slot, color, std::move(label)};
}

ExportTrack track(std::string location, double bpm, std::optional<double> first,
                  std::vector<MarkRecord> marks = {}) {
    ExportTrack t;
    t.location = std::move(location);
    // For "/m/a b.mp3" the stem is "a b", which is the Name in the exact rekordbox document.
    t.title = fs::path(t.location).stem().string();
    t.bpm = bpm;
    t.first_beat_sec = first;
    t.marks = std::move(marks);
    return t;
}

// Every kind of record in one set: the tricky texts, a full track, a track without grid, a
// first beat with tempo 0, a FLAC and a stem.
std::vector<ExportTrack> mixed_set() {
    // The full track has a coloured cue in slot 0, an unlabelled cue in slot 9, a coloured loop
    // with no slot, and an unended loop in slot 2 labelled "Out".
    auto full =
        track("/music/My Set/Caf\xC3\xA9 & Bar.mp3", 128.0, 0.1234,
              {mark(false, 1.0, std::nullopt, 0, 0xFF8000, "Drop"),
               mark(false, 2.0, std::nullopt, 9, 0, ""), mark(true, 3.0, 4.5, -1, 0x0000FF, ""),
               mark(true, 5.0, std::nullopt, 2, 0, "Out")});
    // The title mixes an ampersand, both kinds of quotes and angle brackets to test attribute
    // escaping.
    full.title = "Rock & \"Roll\" 'n' <Co>";
    full.artist = "A&B";
    full.key = "8A";
    full.duration = 215.5;
    // This differs from the 44100 that an unset track shows in the exact document.
    full.samplerate = 48000;
    auto no_grid =
        track("/music/b.FLAC", 0.0, std::nullopt, {mark(false, 7.25, std::nullopt, 1, 0, "")});
    no_grid.duration = 214.5;
    // A first beat of 0.5 s but a tempo of 0, with no marks.
    auto zero_bpm = track("/music/stems/c.stem.mp4", 0.0, 0.5);
    return {full, no_grid, zero_bpm};
}

TraktorLocation fixed_volume(const std::string& path) {
    // With the mount point at "/", DIR starts at the top of the path.
    return traktor_location_on(path, {"Music HD", "/"});
}

}  // namespace

TEST(ExportKind, ByLowerCasedEnding) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a/x.mp3", "MP3 File"}, {"/a/x.MP3", "MP3 File"},   {"/a/x.m4a", "M4A File"},
        {"/a/x.wav", "WAV File"}, {"/a/x.Flac", "FLAC File"}, {"/a/x.stem.mp4", "MP4 File"},
        {"/a/x.ogg", "OGG File"}, {"/a/x.opus", "OPUS File"},
    };
    // The ending is lower-cased before the match, so ".MP3" and ".Flac" map like their lower-case
    // forms, and ".stem.mp4" maps by its last ending.
    for (const auto& [path, kind] : cases) EXPECT_EQ(_kind(path), kind) << path;
}

TEST(ExportRekordboxXml, SmallDocumentIsExactToTheByte) {
    auto t = track("/m/a b.mp3", 124.5, 0.25, {mark(true, 1.0, 2.0, 3, 0x102030, "L&1")});
    t.duration = 2.5;
    t.key = "Am";
    // A duration of 2.5 becomes TotalTime 2, a tie that goes to the even number. The colour
    // 0x102030 splits into 16, 32 and 48. The apostrophe in the list name is written as &#x27; and
    // the ampersand in the mark as &amp;.
    EXPECT_EQ(
        detail::rekordbox_xml({t}, "Fri's"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<DJ_PLAYLISTS Version=\"1.0.0\">\n"
        "  <PRODUCT Name=\"Quillon\" Version=\"1.0\" Company=\"fenwid\"/>\n"
        "  <COLLECTION Entries=\"1\">\n"
        "    <TRACK TrackID=\"1\" Name=\"a b\" Artist=\"\" AverageBpm=\"124.50\" TotalTime=\"2\" "
        "SampleRate=\"44100\" Location=\"file://localhost/m/a%20b.mp3\" Kind=\"MP3 File\" "
        "Tonality=\"Am\">\n"
        "      <TEMPO Inizio=\"0.250\" Bpm=\"124.50\" Metro=\"4/4\" Battito=\"1\"/>\n"
        "      <POSITION_MARK Name=\"L&amp;1\" Type=\"4\" Start=\"1.000\" End=\"2.000\" Num=\"3\" "
        "Red=\"16\" "
        "Green=\"32\" Blue=\"48\"/>\n"
        "    </TRACK>\n"
        "  </COLLECTION>\n"
        "  <PLAYLISTS>\n"
        "    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n"
        "      <NODE Name=\"Fri&#x27;s\" Type=\"1\" KeyType=\"0\" Entries=\"1\">\n"
        "        <TRACK Key=\"1\"/>\n"
        "      </NODE>\n"
        "    </NODE>\n"
        "  </PLAYLISTS>\n"
        "</DJ_PLAYLISTS>\n");
}

TEST(ExportRekordboxXml, ParsedBackHoldsEveryTrackMarkAndPlaylistEntry) {
    korvel_test::TempDir dir;
    std::vector<std::string> lines;
    const auto path = _write_rekordbox_xml(mixed_set(), "Set & Co", dir.path(),
                                           [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(path);
    EXPECT_EQ(lines,
              Strings{"rekordbox-export: 3 tracks -> " + (dir.path() / "rekordbox.xml").string()});
    const auto doc = parse_xml(*path);
    ASSERT_EQ(doc["tag"], "DJ_PLAYLISTS");
    const auto& coll = doc["children"][1];
    EXPECT_EQ(attr(coll, "Entries"), "3");
    const auto& full = coll["children"][0];
    // The attribute order is fixed; Tonality comes last and appears only because this track has a
    // key.
    EXPECT_EQ(attr_names(full), (Strings{"TrackID", "Name", "Artist", "AverageBpm", "TotalTime",
                                         "SampleRate", "Location", "Kind", "Tonality"}));
    EXPECT_EQ(attr(full, "Name"), "Rock & \"Roll\" 'n' <Co>");
    EXPECT_EQ(attr(full, "Artist"), "A&B");
    // 215.5 rounds to the even 216.
    EXPECT_EQ(attr(full, "TotalTime"), "216");
    EXPECT_EQ(attr(full, "SampleRate"), "48000");
    // The ampersand in the file name is percent-encoded as %26, next to the encoded space and
    // non-ASCII bytes.
    EXPECT_EQ(attr(full, "Location"), "file://localhost/music/My%20Set/Caf%C3%A9%20%26%20Bar.mp3");
    ASSERT_EQ(full["children"].size(), 5u);
    // A first beat of 0.1234 s is printed with three decimals as 0.123.
    EXPECT_EQ(attr(full["children"][0], "Inizio"), "0.123");
    EXPECT_EQ(attr(full["children"][0], "Bpm"), "128.00");
    const auto& drop = full["children"][1];
    EXPECT_EQ(attr_names(drop), (Strings{"Name", "Type", "Start", "Num", "Red", "Green", "Blue"}));
    // The colour 0xFF8000 splits into 255, 128 and 0. A cue has no End attribute, and slot 0 gives
    // Num 0.
    EXPECT_EQ((Strings{attr(drop, "Name"), attr(drop, "Num"), attr(drop, "Red"),
                       attr(drop, "Green"), attr(drop, "Blue")}),
              (Strings{"Drop", "0", "255", "128", "0"}));
    EXPECT_EQ(attr(full["children"][2], "Num"), "-1");  // slot 9
    EXPECT_EQ(attr(full["children"][3], "End"), "4.500");
    EXPECT_EQ(attr(full["children"][3], "Num"), "-1");
    EXPECT_EQ(attr_names(full["children"][4]).size(), 7u);  // a loop without end has no End
    EXPECT_EQ(attr(full["children"][4], "Num"), "2");

    const auto& no_grid = coll["children"][1];
    EXPECT_EQ(attr(no_grid, "TotalTime"), "214");  // 214.5: the tie goes to the even 214
    EXPECT_EQ(attr(no_grid, "Kind"), "FLAC File");
    EXPECT_EQ(attr_names(no_grid).back(), "Kind");  // no key, no Tonality
    ASSERT_EQ(no_grid["children"].size(), 1u);      // its mark but no TEMPO
    EXPECT_EQ(no_grid["children"][0]["tag"], "POSITION_MARK");

    const auto& zero = coll["children"][2];
    EXPECT_EQ(attr(zero, "Kind"), "MP4 File");
    ASSERT_EQ(zero["children"].size(), 1u);
    // With tempo 0, rekordbox.xml still writes a TEMPO, with Bpm 0.00, whereas traktor.nml drops
    // it; see the check near the end of the next NML test.
    EXPECT_EQ(attr(zero["children"][0], "Bpm"), "0.00");
    EXPECT_EQ(attr(zero["children"][0], "Inizio"), "0.500");

    const auto& root = doc["children"][2]["children"][0];
    // There is one playlist under the root, and its entries use the TrackIDs 1 to 3 in set order.
    EXPECT_EQ(attr(root, "Count"), "1");
    const auto& list = root["children"][0];
    EXPECT_EQ(attr(list, "Name"), "Set & Co");
    EXPECT_EQ(attr(list, "Entries"), "3");
    Strings keys;
    for (const auto& t : list["children"]) keys.push_back(attr(t, "Key"));
    EXPECT_EQ(keys, (Strings{"1", "2", "3"}));
}

TEST(ExportRekordboxXml, EmptyListWritesNothing) {
    korvel_test::TempDir dir;
    std::vector<std::string> lines;
    EXPECT_EQ(_write_rekordbox_xml({}, "P", dir.path(),
                                   [&](const std::string& l) { lines.push_back(l); }),
              std::nullopt);
    // An empty list logs one line, returns no path and leaves no file behind.
    EXPECT_EQ(lines, Strings{"rekordbox export: no tracks with data found."});
    EXPECT_FALSE(fs::exists(dir.path() / "rekordbox.xml"));
}

TEST(ExportRekordboxXml, ControlCharactersAndBrokenUtf8StillGiveAReadableFile) {
    // A Mixxx title can hold anything; one bad title must not make rekordbox refuse the file.
    korvel_test::TempDir dir;
    auto t = track("/m/x.mp3", 120.0, std::nullopt);
    // The explicit length of 12 includes the literal's terminating NUL in the title as well. The
    // expected name shows that it is dropped together with the other control bytes, and that the
    // invalid final byte becomes the replacement character.
    t.title = std::string("Bad\x01Ti\x0btle\xff", 12);
    const auto path = _write_rekordbox_xml({t}, "P", dir.path(), [](const std::string&) {});
    ASSERT_TRUE(path);
    const auto doc = parse_xml(*path);
    EXPECT_EQ(attr(doc["children"][1]["children"][0], "Name"), "BadTitle\xEF\xBF\xBD");
}

TEST(ExportRekordboxXml, UnwritableFolderIsAnError) {
    korvel_test::TempDir dir;
    // A regular file stands where the output folder should be, so writing inside it must throw.
    djcore::write_file_atomic(dir.path() / "file", "x");
    EXPECT_ANY_THROW(
        _write_rekordbox_xml(mixed_set(), "P", dir.path() / "file", [](const std::string&) {}));
}

TEST(ExportTraktorNml, SmallDocumentIsExactToTheByte) {
    // The first beat at 0.5 s becomes the marker at START 500. The cue at 1.0 s in slot 0 becomes
    // "Cue 1" at START 1000 with HOTCUE 0.
    auto t = track("/Volumes/USB/a.mp3", 128.0, 0.5, {mark(false, 1.0, std::nullopt, 0, 0, "")});
    t.artist = "X & Y";
    t.key = "8A";
    const auto locate = [](const std::string& p) {
        return traktor_location_on(p, {"USB", "/Volumes/USB"});
    };
    // A fixed UUID keeps the output byte-exact; the next test uses random_uuid_hex instead.
    EXPECT_EQ(detail::traktor_nml({t}, "Set", "0123456789abcdef0123456789abcdef", locate),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
              "<NML VERSION=\"19\">\n"
              "  <HEAD COMPANY=\"www.native-instruments.com\" PROGRAM=\"Traktor\"/>\n"
              "  <COLLECTION ENTRIES=\"1\">\n"
              "    <ENTRY TITLE=\"a\" ARTIST=\"X &amp; Y\">\n"
              "      <LOCATION DIR=\"/:\" FILE=\"a.mp3\" VOLUME=\"USB\" VOLUMEID=\"USB\"/>\n"
              "      <INFO KEY=\"8A\"/>\n"
              "      <TEMPO BPM=\"128.000000\" BPM_QUALITY=\"100.000000\"/>\n"
              "      <CUE_V2 NAME=\"Beatmarker\" DISPL_ORDER=\"0\" TYPE=\"4\" START=\"500.000000\" "
              "LEN=\"0.000000\" "
              "REPEATS=\"-1\" HOTCUE=\"-1\"/>\n"
              "      <CUE_V2 NAME=\"Cue 1\" DISPL_ORDER=\"1\" TYPE=\"0\" START=\"1000.000000\" "
              "LEN=\"0.000000\" "
              "REPEATS=\"-1\" HOTCUE=\"0\"/>\n"
              "    </ENTRY>\n"
              "  </COLLECTION>\n"
              "  <PLAYLISTS>\n"
              "    <NODE TYPE=\"FOLDER\" NAME=\"$ROOT\">\n"
              "      <SUBNODES COUNT=\"1\">\n"
              "        <NODE TYPE=\"PLAYLIST\" NAME=\"Set\">\n"
              "          <PLAYLIST ENTRIES=\"1\" TYPE=\"LIST\" "
              "UUID=\"0123456789abcdef0123456789abcdef\">\n"
              "            <ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"USB/:a.mp3\"/></ENTRY>\n"
              "          </PLAYLIST>\n"
              "        </NODE>\n"
              "      </SUBNODES>\n"
              "    </NODE>\n"
              "  </PLAYLISTS>\n"
              "</NML>\n");
}

TEST(ExportTraktorNml, ParsedBackFollowsTheGridAndCueRules) {
    korvel_test::TempDir dir;
    const fs::path file = dir.path() / "t.nml";
    djcore::write_file_atomic(
        file, detail::traktor_nml(mixed_set(), "A \"B\"", detail::random_uuid_hex(), fixed_volume));
    const auto doc = parse_xml(file);
    const auto& coll = doc["children"][1];
    ASSERT_EQ(coll["children"].size(), 3u);

    const auto& full = coll["children"][0];
    EXPECT_EQ(attr(full, "TITLE"), "Rock & \"Roll\" 'n' <Co>");
    const auto& loc = full["children"][0];
    EXPECT_EQ(attr_names(loc), (Strings{"DIR", "FILE", "VOLUME", "VOLUMEID"}));
    // Because the volume is mounted at "/", each folder of the path shows up in DIR.
    EXPECT_EQ(attr(loc, "DIR"), "/:music/:My Set/:");
    EXPECT_EQ(attr(loc, "FILE"), "Caf\xC3\xA9 & Bar.mp3");
    Strings tags, names, orders, types, lens, hotcues;
    for (const auto& c : full["children"]) tags.push_back(c["tag"]);
    EXPECT_EQ(tags, (Strings{"LOCATION", "INFO", "TEMPO", "CUE_V2", "CUE_V2", "CUE_V2", "CUE_V2",
                             "CUE_V2"}));
    for (std::size_t i = 3; i < 8; ++i) {
        const auto& c = full["children"][i];
        names.push_back(attr(c, "NAME"));
        orders.push_back(attr(c, "DISPL_ORDER"));
        types.push_back(attr(c, "TYPE"));
        lens.push_back(attr(c, "LEN"));
        hotcues.push_back(attr(c, "HOTCUE"));
    }
    // After the grid marker, labelled marks keep their label. An unlabelled cue whose slot is out
    // of range is called "Cue", and an unlabelled loop without a slot is called "Loop".
    EXPECT_EQ(names, (Strings{"Beatmarker", "Drop", "Cue", "Loop", "Out"}));
    EXPECT_EQ(orders, (Strings{"0", "1", "2", "3", "4"}));
    // Type 4 is the grid marker, 0 is a cue and 5 is a loop.
    EXPECT_EQ(types, (Strings{"4", "0", "0", "5", "5"}));
    // The loop from 3.0 s to 4.5 s has LEN 1500 ms, while the unended loop has LEN 0.
    EXPECT_EQ(lens, (Strings{"0.000000", "0.000000", "0.000000", "1500.000000", "0.000000"}));
    // Slot 9 and the loop without a slot both get HOTCUE -1; slots 0 and 2 keep their numbers.
    EXPECT_EQ(hotcues, (Strings{"-1", "0", "-1", "-1", "2"}));
    // 0.1234 s gives START 123.400000 ms, which is not cut to three decimals as the rekordbox
    // Inizio is.
    EXPECT_EQ(attr(full["children"][3], "START"), "123.400000");
    EXPECT_EQ(attr(full["children"][2], "BPM"), "128.000000");

    // No grid, no key, tempo 0: only the location and the mark; its slot 1 is "Cue 2".
    const auto& no_grid = coll["children"][1];
    ASSERT_EQ(no_grid["children"].size(), 2u);
    EXPECT_EQ(attr(no_grid["children"][1], "NAME"), "Cue 2");
    // With no grid marker, the display order of the marks starts at 0.
    EXPECT_EQ(attr(no_grid["children"][1], "DISPL_ORDER"), "0");
    // A first beat with tempo 0: neither TEMPO nor a grid marker.
    EXPECT_EQ(coll["children"][2]["children"].size(), 1u);

    // The path runs PLAYLISTS, then the root folder NODE, then SUBNODES, then the playlist NODE,
    // then PLAYLIST.
    const auto& list =
        doc["children"][2]["children"][0]["children"][0]["children"][0]["children"][0];
    EXPECT_EQ(list["tag"], "PLAYLIST");
    // The playlist node's second attribute is NAME, which reads back with its quotes unchanged.
    EXPECT_EQ(doc["children"][2]["children"][0]["children"][0]["children"][0]["attrs"][1][1],
              "A \"B\"");
    const std::string uuid = attr(list, "UUID");
    EXPECT_EQ(uuid.size(), 32u);
    // The generated UUID must be 32 lower-case hexadecimal digits.
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
    Strings keys;
    for (const auto& e : list["children"]) keys.push_back(attr(e["children"][0], "KEY"));
    // Each key is volume, DIR and FILE joined together, listed in set order.
    EXPECT_EQ(keys, (Strings{"Music HD/:music/:My Set/:Caf\xC3\xA9 & Bar.mp3",
                             "Music HD/:music/:b.FLAC", "Music HD/:music/:stems/:c.stem.mp4"}));
}
