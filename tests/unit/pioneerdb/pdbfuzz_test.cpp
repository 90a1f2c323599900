// Seeded mutation loop over real and generated databases: whatever the bytes, the reader, the
// JSON view and the editor end in a result or a PdbError, never a crash or a read outside the
// file (the ASan+UBSan build runs the same loop).

#include <gtest/gtest.h>

#include <random>

#include "djcore/pioneerdb/pdbwrite.hpp"
#include "djcore/pioneerdb/rbpdb/edit.hpp"
#include "djcore/pioneerdb/stick_show.hpp"
#include "djcore/pioneerdb/templates.hpp"
#include "pdb_test_support.hpp"

namespace {

using namespace djcore::pioneerdb;
using namespace djcore::pioneerdb::rbpdb;

// Applies a few random edits to a copy of a seed file, each edit aimed at one region of the
// format: any byte, a u32 in the header and directory, a u32 in a page header, a u16 in a page's
// trailing row index, a byte at offsets 24 to 27 of a page, or a truncation. A fixed constructor
// seed makes every run produce the same files.
class Mutator {
  public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}

    std::string mutate(const std::string& seed) {
        std::string f = seed;
        // Each call makes 1 to 6 edits; the loop stops once a truncation empties the string,
        // because every other case indexes into it.
        const int count = pick(1, 6);
        for (int i = 0; i < count && !f.empty(); ++i) {
            switch (pick(0, 5)) {
                case 0:  // any byte
                    f[pick(0, f.size() - 1)] = static_cast<char>(pick(0, 255));
                    break;
                case 1:  // a field of the file header or directory
                    // The bound caps the range at 28 + 16 * 20 = 348 bytes, so 348 / 4 - 1 = 86
                    // and the chosen u32 lies at offset 4 to 344; offset 0 is never chosen.
                    put(f, 4 * pick(1, std::min<std::size_t>(f.size(), 28 + 16 * 20) / 4 - 1));
                    break;
                case 2:  // a field of a page header
                    put(f, page(f) + 4 * pick(1, 9));
                    break;
                case 3:  // the row index at a page's end
                    // Targets one of the last 60 two-byte slots of the chosen page, that is, its
                    // final 120 bytes.
                    put16(f, page(f) + PAGE - 2 * pick(1, 60));
                    break;
                case 4:  // packed counts and flags
                    // The min keeps the write inside a file shorter than the chosen page's offset
                    // + 27.
                    f[std::min(f.size() - 1, page(f) + pick(24, 27))] =
                        static_cast<char>(pick(0, 255));
                    break;
                default:
                    // A truncation happens on only one in ten picks of this case, so most mutated
                    // files keep their length.
                    if (pick(0, 9) == 0) f.resize(pick(0, f.size()));
                    break;
            }
        }
        return f;
    }

  private:
    std::size_t pick(std::size_t lo, std::size_t hi) {
        // The max turns a range whose hi is below lo into the single value lo instead of an
        // invalid distribution.
        return std::uniform_int_distribution<std::size_t>(lo, std::max(lo, hi))(rng_);
    }
    std::size_t page(const std::string& f) {
        // Only whole pages are picked: for a size of 3 * PAGE + 10 this is pick(0, 2), so the
        // partial tail page is never chosen; a file shorter than a page gives offset 0.
        return PAGE * pick(0, f.size() / PAGE - (f.size() >= PAGE));
    }
    std::uint32_t interesting() {
        static const std::uint32_t values[] = {0,      1,    2,         0x24,       0x40,
                                               0x64,   0xFF, 0x100,     0x1FF,      0x1FFF,
                                               0xFFFF, 4096, 0x3FFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
        // One value in four is a small number from 0 to 200; the rest come from a fixed list of
        // edge values such as 0, 0xFF, 0xFFFF and 0xFFFFFFFF.
        return pick(0, 3) == 0 ? static_cast<std::uint32_t>(pick(0, 200))
                               : values[pick(0, std::size(values) - 1)];
    }
    void put(std::string& f, std::size_t at) {
        // A write that would not fit is dropped, so a field edit never changes the file's length.
        if (at + 4 <= f.size()) put_u32(f, at, interesting());
    }
    void put16(std::string& f, std::size_t at) {
        if (at + 2 <= f.size()) put_u16(f, at, static_cast<std::uint16_t>(pick(0, 0xFFFF)));
    }
    std::mt19937 rng_;
};

// Runs everything a stick operation may do with the bytes; returns whether they were readable.
bool exercise_export(const std::string& bytes, bool edit, bool describe = true) {
    try {
        // Parsing comes first; a PdbError at any later step also counts as unreadable.
        const Database db = Database::from_bytes(bytes);
        if (describe) (void)describe_export(db);
        if (!edit) return true;
        // The editor starts from the raw bytes rather than the parsed database, so it does its own
        // parsing of the damaged input.
        PdbEditor ed(bytes);
        NewTrack t;
        t.artist = "Fuzz \xC3\xA4";
        t.album = "Album";
        t.key = "Am";
        // The 130-character title and the non-ASCII artist make the editor write strings longer
        // than a short form and strings that are not plain ASCII.
        const std::uint32_t id = ed.add_track(std::string(130, 't'), "/Music/f.mp3", t);
        const std::uint32_t list = ed.create_playlist("Fuzz");
        ed.add_to_playlist(list, id);
        ed.set_track_field(id, "year", 2020);
        (void)Database::from_bytes(ed.to_bytes()).tracks();
        return true;
    } catch (const PdbError&) {
        return false;
    }
}

bool exercise_ext(const std::string& bytes) {
    try {
        (void)describe_ext(ExtDatabase::from_bytes(bytes));
        return true;
    } catch (const PdbError&) {
        return false;
    }
}

// Builds 30 tracks with matching artists and 400 playlist entries whose second field cycles
// through 1 to 30, the track ids; this is enough rows that the entries need more than one page.
std::string multi_page_file() {
    pdbwrite::TableRows rows;
    for (std::uint32_t i = 1; i <= 30; ++i) {
        pdbwrite::TrackRecord t;
        t.id = i;
        t.title = "T\xC3\xABst " + std::to_string(i);
        t.artist_id = i;
        t.tempo = 12000;
        t.duration = 60;
        t.file_path = "/Music/" + std::to_string(i) + ".mp3";
        t.filename = std::to_string(i) + ".mp3";
        t.analyze_path = "/PIONEER/USBANLZ/P001/00000001/ANLZ0000.DAT";
        t.content_id = i;
        rows[to_u32(TableType::TRACKS)].push_back(pdbwrite::row_track(t));
        rows[to_u32(TableType::ARTISTS)].push_back(
            pdbrow::encode(pdbrow::ArtistRow{.id = i, .name = "Artist " + std::to_string(i)}));
    }
    for (std::uint32_t i = 1; i <= 400; ++i)
        rows[to_u32(TableType::PLAYLIST_ENTRIES)].push_back(
            pdbrow::encode(pdbrow::PlaylistEntryRow{i, i % 30 + 1, 1}));
    rows[to_u32(TableType::PLAYLIST_TREE)] = {
        pdbrow::encode(pdbrow::PlaylistTreeRow{.id = 1, .name = "List"})};
    return pdbwrite::write_pdb(rows, template_min_pdb());
}

TEST(PdbFuzz, MutatedExportsGiveResultsOrPdbErrors) {
    std::vector<std::string> seeds;
    for (const std::string& rel : pdbtest::all_exports())
        if (rel != pdbtest::BIG_EXPORT) seeds.push_back(pdbtest::fixture_bytes(rel));
    seeds.push_back(template_rb_pdb());
    seeds.push_back(multi_page_file());
    // Every unmutated seed must read and also survive the full editing path before any mutation is
    // tried.
    for (const auto& s : seeds) ASSERT_TRUE(exercise_export(s, true));

    Mutator m(20260101);
    int readable = 0, refused = 0;
    for (int i = 0; i < 1600; ++i) {
        const std::string& seed = seeds[i % seeds.size()];
        (exercise_export(m.mutate(seed), i % 4 == 0) ? readable : refused)++;
    }
    // Both outcomes occur, so the loop reaches past the first checks.
    EXPECT_GT(readable, 100);
    EXPECT_GT(refused, 100);
}

TEST(PdbFuzz, MutatedBigExportAndExtFiles) {
    const std::string big = pdbtest::fixture_bytes(pdbtest::BIG_EXPORT);
    Mutator m(7);
    // Only eight mutations of the big export are run, with describe_export off, and their outcome
    // is not checked; the test requires only that each one ends in a result or a PdbError.
    for (int i = 0; i < 8; ++i) exercise_export(m.mutate(big), i % 4 == 0, false);

    std::vector<std::string> seeds{template_rb_ext_pdb()};
    for (const std::string& rel : pdbtest::all_ext_exports())
        seeds.push_back(pdbtest::fixture_bytes(rel));
    int refused = 0;
    for (int i = 0; i < 800; ++i) refused += !exercise_ext(m.mutate(seeds[i % seeds.size()]));
    // The ext loop checks only refusals, showing that mutations reach the ext parser's checks.
    EXPECT_GT(refused, 40);
}

}  // namespace
