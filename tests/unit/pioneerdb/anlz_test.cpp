// The analysis files we write: rekordbox's own files rebuilt from their content, an independent
// reader (rekordbox-parser) on what we write, the cue and colour rules, refused values, and a
// reader that survives damaged files.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "djcore/pioneerdb/anlzread.hpp"
#include "djcore/pioneerdb/anlzwrite.hpp"
#include "djcore/pioneerdb/be_bytes.hpp"
#include "pdb_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::pioneerdb;
using namespace djcore::pioneerdb::anlz;

// Walks the fixture tree and keeps files whose extension matches exactly, case included. Sorting
// keeps test order and traces stable.
std::vector<fs::path> fixture_files(const std::string& ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(pdbtest::pioneer("")))
        if (e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the nth section with the given code, counting only matches. For codes PCOB, PCO2, PCOB,
// find(s, "PCOB", 1) gives the third. Returns nullptr when there are fewer.
const Section* find(const std::vector<Section>& s, std::string_view code, int nth = 0) {
    for (const Section& x : s)
        if (x.code == code && nth-- == 0) return &x;
    return nullptr;
}

// True when no cue section holds cues. Only such fixtures can be rebuilt exactly, since the
// rebuilds below pass empty cue lists.
bool cue_less(const std::vector<Section>& s) {
    for (const Section& x : s)
        if ((x.code == "PCOB" || x.code == "PCO2") && !read_cues(x).empty()) return false;
    return true;
}

// Splits bytes into big-endian 16-bit words. An odd trailing byte is dropped, so 5 bytes give 2
// values.
std::vector<std::uint16_t> be16s(std::string_view b) {
    std::vector<std::uint16_t> v;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) v.push_back(get_be16(b, i));
    return v;
}

// Compares our sections with the file's, one by one, over the codes we write.
void expect_same_sections(const Bytes& ours, const std::string& theirs,
                          const std::vector<std::string>& skip_ours = {}) {
    // Their file is narrowed to the codes ours writes, and ours drops the codes named in
    // skip_ours. What remains has to match in count, order, header and data.
    const auto a = read_sections(ours);
    auto b = read_sections(theirs);
    std::erase_if(b, [&](const Section& s) {
        return std::none_of(a.begin(), a.end(), [&](const Section& x) { return x.code == s.code; });
    });
    std::vector<Section> mine(a);
    std::erase_if(mine, [&](const Section& s) {
        return std::find(skip_ours.begin(), skip_ours.end(), s.code) != skip_ours.end();
    });
    ASSERT_EQ(mine.size(), b.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        SCOPED_TRACE("section " + std::to_string(i) + " " + mine[i].code);
        EXPECT_EQ(mine[i].code, b[i].code);
        EXPECT_EQ(mine[i].header_body, b[i].header_body);
        EXPECT_TRUE(mine[i].data == b[i].data) << "data differs";
    }
}

// Every cue-less ANLZ*.DAT fixture is rebuilt from its own path, beats, VBR index and preview
// data, and has to come out byte-identical. rfind(..., 0) == 0 is a prefix test.
TEST(Anlz, CuelessDatFilesRebuildByteIdentically) {
    int rebuilt = 0;
    for (const fs::path& p : fixture_files(".DAT")) {
        if (p.filename().string().rfind("ANLZ", 0) != 0) continue;
        SCOPED_TRACE(p.string());
        const std::string theirs = djcore::read_file(p);
        const auto s = read_sections(theirs);
        if (!cue_less(s)) continue;
        const auto [index, total] = read_vbr(*find(s, "PVBR"));
        const auto beats = read_beats(*find(s, "PQTZ"));
        const Bytes ours =
            write_dat(read_path(*find(s, "PPTH")), beats, {}, find(s, "PWAV")->data,
                      find(s, "PWV2")->data, total, std::span<const std::uint32_t>(index));
        EXPECT_TRUE(ours == theirs) << "differs from the fixture";
        ++rebuilt;
    }
    // A floor on the rebuild count, so a fixture set mostly skipped or absent cannot pass.
    EXPECT_GE(rebuilt, 12);
}

TEST(Anlz, CuelessExtAnd2exSectionsMatchRekordbox) {
    int compared = 0;
    for (const std::string ext : {".EXT", ".2EX"}) {
        for (const fs::path& p : fixture_files(ext)) {
            SCOPED_TRACE(p.string());
            const std::string theirs = djcore::read_file(p);
            const auto s = read_sections(theirs);
            if (!cue_less(s)) continue;
            const std::string path = read_path(*find(s, "PPTH"));
            if (ext == ".EXT") {
                // The colour waveform goes in as 16-bit words, so the raw section data is split
                // with be16s first.
                const auto colour = be16s(find(s, "PWV5")->data);
                expect_same_sections(
                    write_ext(path, {}, find(s, "PWV3")->data, colour, find(s, "PWV4")->data),
                    theirs);
            } else {
                // The 3-band section holds three 16-bit values, passed on as a triple.
                const auto v = be16s(find(s, "PWVC")->data);
                ASSERT_EQ(v.size(), 3u);
                // rekordbox's own files carry no PVDI; ours do.
                expect_same_sections(write_2ex(path, find(s, "PWV7")->data, find(s, "PWV6")->data,
                                               {v[0], v[1], v[2]}),
                                     theirs, {"PVDI"});
            }
            ++compared;
        }
    }
    // A floor on the count, so the test cannot pass with almost every fixture skipped.
    EXPECT_GE(compared, 20);
}

// A set of cues that exercises ordering, names, colours and loops.
std::vector<Cue> sample_cues() {
    return {
        {.hot = 1, .time_ms = 1000.4, .name = "Intro", .rgb = Rgb{255, 0, 0}, .color_code = 43},
        {.hot = 5, .loop = true, .time_ms = 2000, .loop_ms = 2500.5, .name = "Drop \u00e9"},
        {.hot = 8, .time_ms = 3000, .color_code = 22},
        {.hot = 0, .time_ms = 500.5, .name = "mem"},
    };
}

// What the independent reader sees in a file we wrote.
nlohmann::json oracle(const Bytes& bytes) {
    // Writes the bytes under a DAT name whatever their kind. The node reader is given up to 120 s,
    // and its JSON is returned.
    korvel_test::TempDir dir;
    const fs::path file = dir.path() / "ANLZ0000.DAT";
    djcore::write_file_atomic(file, bytes);
    const auto script =
        fs::path(KORVEL_SOURCE_DIR) / "tests" / "fixtures" / "pioneerdb" / "anlz_oracle.js";
    const auto r =
        djcore::process::_run({"node", script.string(), file.string()}, {.timeout = 120.0});
    EXPECT_EQ(r.returncode, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

TEST(Anlz, IndependentReaderReadsWhatWeWrite) {
    const std::string path = "/Contents/Artist/Album/01 - Caf\u00e9.mp3";
    // Beats as number, BPM and time in ms. The reader sees BPM in hundredths and whole-millisecond
    // times, e.g. 518.75 becomes 519.
    const std::vector<Beat> beats = {{1, 128.0, 50}, {2, 128.0, 518.75}, {3, 120.125, 987.5}};
    const auto cues = sample_cues();
    std::string scroll(3000, '\x25');
    std::vector<std::uint16_t> colour(3000, 0xA5A4);

    const auto dat = oracle(
        write_dat(path, beats, cues, std::string(400, '\x3f'), std::string(100, '\x0f'), 123456));
    const auto& ds = dat.at("sections");
    // The DAT holds seven sections. Its hot list keeps only cue 1, with 1000.4 ms stored as 1000,
    // and its memory list stays empty.
    ASSERT_EQ(ds.size(), 7u);
    EXPECT_EQ(ds[0].at("path"), path);
    EXPECT_EQ(ds[1].at("index_length"), 400);
    EXPECT_EQ(ds[2].at("beats"),
              nlohmann::json::parse("[[1,12800,50],[2,12800,519],[3,12012,988]]"));
    EXPECT_EQ(ds[3].at("entries"), 400);
    EXPECT_EQ(ds[4].at("entries"), 100);
    EXPECT_EQ(ds[5].at("cues"),
              nlohmann::json::parse(R"([{"hot":1,"type":1,"time":1000,"loop":4294967295}])"));
    EXPECT_EQ(ds[6].at("cues").size(), 0u);

    const auto ext = oracle(write_ext(path, cues, scroll, colour, std::string(7200, '\x01')));
    const auto& es = ext.at("sections");
    ASSERT_EQ(es.size(), 8u);
    EXPECT_EQ(es[1].at("entries"), 3000);
    // The EXT's older hot list holds cues 8 and 5, loop 5 as type 2. The newer list holds all
    // three hot cues in falling order, with names and colours. Code 22 without an RGB is written
    // as 26,255,0.
    EXPECT_EQ(es[2].at("cues"), nlohmann::json::parse(R"([
        {"hot":8,"type":1,"time":3000,"loop":4294967295},
        {"hot":5,"type":2,"time":2000,"loop":2500}])"));
    EXPECT_EQ(es[4].at("cues"), nlohmann::json::parse(R"([
        {"hot":8,"type":1,"time":3000,"loop":4294967295,"name":"","color_code":22,"rgb":[26,255,0]},
        {"hot":5,"type":2,"time":2000,"loop":2500,"name":"Drop \u00e9","color_code":0,"rgb":[0,0,0]},
        {"hot":1,"type":1,"time":1000,"loop":4294967295,"name":"Intro","color_code":43,"rgb":[255,0,0]}])"));
    // The memory cue appears only in the newer memory list, 500.5 ms stored as 500.
    EXPECT_EQ(es[5].at("cues"), nlohmann::json::parse(R"([
        {"hot":0,"type":1,"time":500,"loop":4294967295,"name":"mem","color_code":0,"rgb":[0,0,0]}])"));
    EXPECT_EQ(es[6].at("entries"), 3000);
    EXPECT_EQ(es[7].at("bytes"), 7200);

    // The reader walks the 3-band sections without decoding them; ours checks their content.
    const Bytes two =
        write_2ex(path, std::string(9, '\x07'), std::string(3600, '\x02'), {80, 100, 106});
    const auto ts = oracle(two).at("sections");
    ASSERT_EQ(ts.size(), 5u);
    EXPECT_EQ(ts[0].at("path"), path);
    const auto j = describe_anlz(two);
    EXPECT_EQ(j[1].at("entries"), 3);
    EXPECT_EQ(j[2].at("entries"), 1200);
    EXPECT_EQ(j[3].at("values"), nlohmann::json::parse("[80,100,106]"));
    EXPECT_EQ(j[4].at("header"), "000004005622000100000000");
}

// Cue lists of a file, one "CODE type [hot@time:name,...]" per cue section (time and name
// when set; the old list has no names).
std::string cue_lists(const Bytes& file) {
    std::string out;
    for (const Section& s : read_sections(file)) {
        if (s.code != "PCOB" && s.code != "PCO2") continue;
        out += (out.empty() ? "" : " | ") + s.code +
               (get_be32(s.header_body, 0) == 1 ? " hot [" : " memory [");
        std::string sep;
        for (const Cue& c : read_cues(s)) {
            out += sep + std::to_string(c.hot) +
                   (c.time_ms == 0 ? "" : "@" + std::to_string(int(c.time_ms))) +
                   (c.name.empty() ? "" : ":" + c.name);
            sep = ",";
        }
        out += "]";
    }
    return out;
}

// Zero-filled previews of the required sizes (400 and 100) and a total of 0, so only cues and
// beats vary.
Bytes dat(const std::vector<Cue>& cues, const std::vector<Beat>& beats = {}) {
    return write_dat("/a.mp3", beats, cues, std::string(400, '\0'), std::string(100, '\0'), 0);
}

// Empty scroll and colour data, with a 7200-byte zero colour preview, the size that preview
// requires.
Bytes ext(const std::vector<Cue>& cues) {
    return write_ext("/a.mp3", cues, "", {}, std::string(7200, '\0'));
}

// Drops the first 20 bytes of a single-cue extended section. The 32-bit value at offset 40 is the
// name length L, which places the colour code and the three RGB bytes right after the name.
std::string colour_bytes(const Cue& c) {
    const Bytes e = tag_cues_ext(std::vector<Cue>{c}, CueKind::Hot).substr(20);
    const std::size_t l = get_be32(e, 40);
    return std::to_string(byte_at(e, 44 + l)) + " " + std::to_string(byte_at(e, 45 + l)) + "," +
           std::to_string(byte_at(e, 46 + l)) + "," + std::to_string(byte_at(e, 47 + l));
}

TEST(Anlz, CueColourAndFramingRules) {
    // hot158 checks which list each number goes to. same_number repeats hot 2 to check ordering
    // among duplicates.
    const auto hot158 = std::vector<Cue>{{.hot = 1}, {.hot = 5}, {.hot = 8}};
    const auto same_number = std::vector<Cue>{
        {.hot = 2, .time_ms = 1, .name = "a"}, {.hot = 3}, {.hot = 2, .time_ms = 2, .name = "b"}};
    const Bytes empty_grid = tag_beatgrid({});
    const Bytes four = tag_cues_ext(std::vector<Cue>{{.hot = 1, .name = "ABCD"}}, CueKind::Hot);
    const Bytes loop = tag_cues(
        std::vector<Cue>{{.hot = 2, .loop = true, .time_ms = 10.5, .loop_ms = 11.5}}, CueKind::Hot);
    // Actual and expected strings side by side, so a failure prints both. In these rows the DAT
    // hot list holds numbers 1–3 and the EXT's PCOB hot list 4–8, while PCO2 holds every hot cue.
    // Order is by falling number, then rising time, and duplicates are kept.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"empty grid: PQTZ length, beats " + std::to_string(empty_grid.size()) + " " +
             std::to_string(get_be32(empty_grid, 20)),
         "empty grid: PQTZ length, beats 24 0"},
        {cue_lists(dat({})), "PCOB hot [] | PCOB memory []"},
        {cue_lists(ext({})), "PCOB hot [] | PCOB memory [] | PCO2 hot [] | PCO2 memory []"},
        {cue_lists(dat(hot158)), "PCOB hot [1] | PCOB memory []"},
        {cue_lists(ext(hot158)),
         "PCOB hot [8,5] | PCOB memory [] | PCO2 hot [8,5,1] | PCO2 memory []"},
        {cue_lists(ext(same_number)),
         "PCOB hot [] | PCOB memory [] | PCO2 hot [3,2@1:a,2@2:b] | PCO2 memory []"},
        {cue_lists(dat(same_number)), "PCOB hot [3,2@1,2@2] | PCOB memory []"},
        {cue_lists(ext({{.hot = 0, .name = "m1"}, {.hot = 4}, {.hot = 0, .name = "m2"}})),
         "PCOB hot [4] | PCOB memory [] | PCO2 hot [4] | PCO2 memory [0:m1,0:m2]"},
        {"4-character name: L and entry length " + std::to_string(get_be32(four, 20 + 40)) + " " +
             std::to_string(get_be32(four, 20 + 8)),
         "4-character name: L and entry length 10 98"},
        {"loop: type, time, end " + std::to_string(byte_at(loop, 24 + 28)) + " " +
             std::to_string(get_be32(loop, 24 + 32)) + " " +
             std::to_string(get_be32(loop, 24 + 36)),
         "loop: type, time, end 2 10 12"},
        {std::to_string(nearest_color_code(Rgb{255, 0, 0})) + " " +
             std::to_string(nearest_color_code(Rgb{0, 255, 0})) + " " +
             std::to_string(nearest_color_code(Rgb{0, 0, 0})) + " " +
             std::to_string(nearest_color_code(std::nullopt)) + " " +
             std::to_string(nearest_color_code(Rgb{80, 150, 255})),
         // (80,150,255) lies as far from code 3 as from code 4: the lower code wins.
         "43 22 0 0 3"},
        {colour_bytes({.hot = 1, .rgb = Rgb{1, 2, 3}, .color_code = 5}), "5 1,2,3"},
        {colour_bytes({.hot = 1, .color_code = 22}), "22 26,255,0"},
        {colour_bytes({.hot = 1, .color_code = 0}), "0 0,0,0"},
        {colour_bytes({.hot = 1, .color_code = 63}), "63 0,0,0"},
    };
    for (const auto& [actual, expected] : table) EXPECT_EQ(actual, expected);

    // The 32-bit value at offset 8 of each file has to equal the file's full length.
    for (const Bytes& f :
         {dat(hot158), ext(hot158), write_2ex("/a", "", std::string(3600, '\0'), {80, 100, 106})})
        EXPECT_EQ(get_be32(f, 8), f.size());
}

TEST(Anlz, RefusesValuesThatDoNotFit) {
    // BPM is kept in hundredths in 16 bits: 655.35 gives 65535 and fits, 655.36 does not.
    const auto bpm = [](double v) { return dat({}, {{1, v, 0}}); };
    EXPECT_NO_THROW(bpm(655.35));
    EXPECT_THROW(bpm(655.36), AnlzValueError);
    EXPECT_THROW(dat({}, {{1, 120, -1}}), AnlzValueError);
    // A negative time is refused even though it would round to 0.
    EXPECT_THROW(dat({{.hot = 1, .time_ms = -0.2}}), AnlzValueError);
    EXPECT_THROW(ext({{.hot = 4, .loop = true, .time_ms = 1, .loop_ms = -5}}), AnlzValueError);
    // Hot number 9 is outside what the cue lists accept.
    EXPECT_THROW(ext({{.hot = 9}}), AnlzValueError);
    // The error is one the stick builder can catch per track with the other database errors.
    EXPECT_THROW(bpm(1e9), PdbError);

    // Previews of the wrong size are a programming error.
    EXPECT_THROW(tag_wave_preview(std::string(399, '\0')), std::invalid_argument);
    EXPECT_THROW(tag_wave_tiny(std::string(101, '\0')), std::invalid_argument);
    EXPECT_THROW(tag_wave_color_preview(std::string(7199, '\0')), std::invalid_argument);
    EXPECT_THROW(tag_wave_3band_preview(std::string(3601, '\0')), std::invalid_argument);
    EXPECT_THROW(tag_wave_3band_scroll(std::string(4, '\0')), std::invalid_argument);
}

// Overwrites 4 bytes at off with v in big-endian order. b has to hold at least off + 4 bytes.
void set_be32(Bytes& b, std::size_t off, std::uint32_t v) {
    Bytes w;
    append_be32(w, v);
    b.replace(off, 4, w);
}

TEST(Anlz, DamagedFilesEndInAClearError) {
    const Bytes good = ext(sample_cues());
    EXPECT_NO_THROW(describe_anlz(good));
    // Cut short with a matching PMAI length, so the section framing itself is tested; and every
    // 32-bit word overwritten with a huge value. Either is read or refused, never read past.
    int refused = 0;
    // Truncates at every 7th byte and patches the PMAI length at offset 8 to the new size, so the
    // file-level length check passes and the section framing has to catch the damage.
    for (std::size_t n = 0; n < good.size(); n += 7) {
        Bytes b = good.substr(0, n);
        if (n >= 12) set_be32(b, 8, static_cast<std::uint32_t>(n));
        try {
            describe_anlz(b);
        } catch (const PdbError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    // Each 32-bit word from offset 28 onward gets a huge value. Any refusal has to come as a
    // PdbError with a message, and reading must not go past the buffer.
    for (std::size_t off = 28; off + 4 <= good.size(); off += 4) {
        Bytes b = good;
        set_be32(b, off, 0xFFFFFFF0);
        try {
            describe_anlz(b);
        } catch (const PdbError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
    try {
        // A 12-byte file whose header fields claim more than it holds. The error has to mention
        // "length".
        describe_anlz(Bytes("PMAI\0\0\0\x1c\0\0\0\x30", 12));
        ADD_FAILURE() << "a file shorter than its header was read";
    } catch (const PdbError& e) {
        EXPECT_NE(std::string(e.what()).find("length"), std::string::npos) << e.what();
    }
}

TEST(Anlz, CommandLinePrintsFixturesAndRefusesDamage) {
    // Runs the built command-line tool's "stick anlz" on a DAT fixture and the first 2EX fixture.
    // The JSON output is keyed by each file's path.
    const std::string prog = std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel";
    const auto files = fixture_files(".2EX");
    const std::string dat =
        pdbtest::pioneer("pyrekordbox/export/PIONEER/USBANLZ/P016/0000875E/ANLZ0000.DAT").string();
    auto r = djcore::process::_run({prog, "stick", "anlz", dat, files.at(0).string()});
    ASSERT_EQ(r.returncode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at(dat)[0].at("path"), "/Contents/Loopmasters/UnknownAlbum/Demo Track 1.mp3");
    // The third section of this fixture is its beat grid, with 368 beats.
    EXPECT_EQ(j.at(dat)[2].at("beats").size(), 368u);

    korvel_test::TempDir dir;
    const fs::path bad = dir.path() / "ANLZ0000.EXT";
    // The first 100 bytes of a DAT, saved under an EXT name, have to make the tool exit nonzero
    // with its message on stderr.
    djcore::write_file_atomic(bad, djcore::read_file(dat).substr(0, 100));
    r = djcore::process::_run({prog, "stick", "anlz", bad.string()});
    EXPECT_NE(r.returncode, 0);
    EXPECT_NE(r.err.find("Cannot read the analysis file"), std::string::npos) << r.err;
}

}  // namespace
