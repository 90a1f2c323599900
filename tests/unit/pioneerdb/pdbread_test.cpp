// The reader against rekordbox's own exports, an independent reader, and hand-made pages that
// show the row-index rules.

#include <gtest/gtest.h>

#include "djcore/pioneerdb/pdbwrite.hpp"
#include "djcore/pioneerdb/rbpdb/pdb.hpp"
#include "pdb_test_support.hpp"

namespace {

using namespace djcore::pioneerdb;
using namespace djcore::pioneerdb::rbpdb;
using pdbtest::fixture_bytes;

TEST(PdbRead, AgreesWithIndependentReaderOnEveryExport) {
    for (const std::string& rel : pdbtest::all_exports()) {
        SCOPED_TRACE(rel);
        const std::string bytes = fixture_bytes(rel);
        const Database db = Database::from_bytes(bytes);
        // The independent reader takes a page's slot count from byte 24 alone, so it misses
        // rows on the pages of more than 255 slots that the big export holds.
        const std::vector<std::string> skip =
            rel == pdbtest::BIG_EXPORT ? std::vector<std::string>{"8"} : std::vector<std::string>{};
        // Table "8" holds the playlist entries, the table whose pages go past 255 slots.
        pdbtest::expect_same_rows(pdbtest::our_read(db), pdbtest::oracle_read(bytes), skip);
    }
}

TEST(PdbRead, DemoExportValues) {
    const Database db = Database::from_file(pdbtest::pioneer(pdbtest::DEMO_EXPORT));
    EXPECT_EQ(db.page_size(), 4096u);
    // The demo export is pinned to exact counts and values so that any change in parsing shows up
    // as a field mismatch.
    EXPECT_EQ(db.tables().size(), 20u);
    const auto tracks = db.tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].title(), "Demo Track 1");
    EXPECT_EQ(tracks[0].tempo, 12800u);
    EXPECT_EQ(tracks[0].file_path(), "/Contents/Loopmasters/UnknownAlbum/Demo Track 1.mp3");
    EXPECT_EQ(tracks[0].analyze_path(), "/PIONEER/USBANLZ/P016/0000875E/ANLZ0000.DAT");
    EXPECT_EQ(tracks[1].title(), "Demo Track 2");
    ASSERT_EQ(db.artists().size(), 1u);
    EXPECT_EQ(db.artists()[0].name, "Loopmasters");
    EXPECT_EQ(db.artists()[0].id, tracks[0].artist_id);
    EXPECT_EQ(db.keys().size(), 5u);
    EXPECT_EQ(db.colors().size(), 8u);
    EXPECT_EQ(db.colors()[0].name, "Pink");
    EXPECT_EQ(db.columns().size(), 27u);
    // The stored name keeps its surrounding marker bytes; decoding does not strip them.
    EXPECT_EQ(db.columns()[0].name, "\xEF\xBF\xBAGENRE\xEF\xBF\xBB");
    // The track page of this export holds deleted rows: 7 slots, 2 present.
    EXPECT_EQ(db.row_locations(to_u32(TableType::TRACKS)).size(), 2u);
    // Tables without a parser come out as positions only.
    ASSERT_EQ(db.rows(to_u32(TableType::UNKNOWN_17)).size(), 22u);
    // The rows of a table without a parser carry only where each row sits.
    EXPECT_TRUE(std::holds_alternative<UnknownRow>(db.rows(to_u32(TableType::UNKNOWN_17))[0]));
}

TEST(PdbRead, PlaylistsOfThePyrekordboxExport) {
    const Database db = Database::from_file(pdbtest::pioneer(pdbtest::PYRB_EXPORT));
    EXPECT_EQ(db.tracks().size(), 6u);
    const auto tree = db.playlist_tree();
    ASSERT_EQ(tree.size(), 3u);
    int folders = 0;
    // is_folder adds as 0 or 1, so the sum counts the folders.
    for (const auto& n : tree) folders += n.is_folder;
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(db.playlist_entries().size(), 4u);
    const auto ext = ExtDatabase::from_file(
        pdbtest::pioneer("pyrekordbox/export/PIONEER/rekordbox/exportExt.pdb"));
    const auto tags = ext.tags();
    ASSERT_EQ(tags.size(), 28u);
    EXPECT_EQ(tags[0].name, "Genre");
    EXPECT_TRUE(tags[0].is_category);
    EXPECT_EQ(tags[1].name, "Acid House");
    // The category_id of a tag points at its category's tag, here Genre with id 1.
    EXPECT_EQ(tags[1].category_id, 1u);
    EXPECT_FALSE(tags[1].is_category);
}

TEST(PdbRead, BigExportWithPagesOfMoreThan256Slots) {
    const Database db = Database::from_file(pdbtest::pioneer(pdbtest::BIG_EXPORT));
    EXPECT_EQ(db.tracks().size(), 3886u);
    EXPECT_EQ(db.playlist_tree().size(), 104u);
    EXPECT_EQ(db.playlist_entries().size(), 7440u);
    EXPECT_EQ(db.history_entries().size(), 73u);
    const auto& locs = db.row_locations(to_u32(TableType::PLAYLIST_ENTRIES));
    EXPECT_EQ(locs.size(), db.playlist_entries().size());
    bool wide_page = false;
    const std::string& f = db.bytes();
    for (std::uint32_t p : db.pages(to_u32(TableType::PLAYLIST_ENTRIES)))
        wide_page |= (static_cast<std::uint8_t>(f[p * 4096 + 25]) & 1) != 0;
    EXPECT_TRUE(wide_page);
}

TEST(PdbRead, EveryExtFileReads) {
    for (const std::string& rel : pdbtest::all_ext_exports()) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(ExtDatabase::from_file(pdbtest::pioneer(rel)).tags().size(), 28u);
    }
}

// A one-table file around a page we shape by hand.
std::string file_with_page(const std::string& page, std::uint32_t table = 8) {
    // write_pdb places table t's data page at page 2t + 2 (table 8 at page 18, table 9 at page 20,
    // as the build_page calls below also assume); the seed row only makes the writer emit that
    // page, and the replace then swaps in the hand-made page.
    pdbwrite::TableRows rows;
    rows[table] = {pdbrow::encode(pdbrow::PlaylistEntryRow{1, 1, 1})};
    std::string file = pdbwrite::write_pdb(rows);
    file.replace((2 * table + 2) * 4096, 4096, page);
    return file;
}

TEST(PdbRead, DeletedSlotIsSkippedAndGroupOneIsReadFromItsBase) {
    std::vector<Bytes> rows;
    for (std::uint32_t i = 1; i <= 17; ++i)
        rows.push_back(pdbrow::encode(pdbrow::PlaylistEntryRow{i, 100 + i, 1}));
    std::string page = pdbwrite::build_page(18, 8, rows, 41).page;
    // The u16 at 4096 - 4 holds group 0's presence bits; clearing bit 3 removes slot 3, which
    // holds entry 4. This leaves 16 of the 17 entries and a gap from entry 3 to entry 5.
    put_u16(page, 4096 - 4, static_cast<std::uint16_t>(get_u16(page, 4096 - 4) & ~(1u << 3)));
    const Database db = Database::from_bytes(file_with_page(page));
    const auto entries = db.playlist_entries();
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries[2].entry_index, 3u);
    EXPECT_EQ(entries[3].entry_index, 5u);
    EXPECT_EQ(entries.back().entry_index, 17u);
    // Slot 16's offset lies in group 1, whose base is 4060.
    EXPECT_EQ(db.row_locations(8).back(), 18u * 4096 + 40 + get_u16(page, 4060 - 6));
}

TEST(PdbRead, SlotCountAbove255UsesBitZeroOfByte25) {
    std::vector<Bytes> rows;
    // Table 9 has no parser, so these 4-byte rows come back as UnknownRow.
    for (std::uint32_t i = 1; i <= 300; ++i) rows.push_back(Bytes(4, static_cast<char>(i)));
    const std::string page = pdbwrite::build_page(20, 9, rows, 41).page;
    // 300 slots are stored as 300 - 256 = 44 in byte 24, with bit 0 of byte 25 as the ninth bit.
    EXPECT_EQ(static_cast<std::uint8_t>(page[24]), 44);
    EXPECT_EQ(static_cast<std::uint8_t>(page[25]) & 1, 1);
    const Database db = Database::from_bytes(file_with_page(page, 9));
    ASSERT_EQ(db.rows(9).size(), 300u);
    // Rows are packed end to end from the heap start at 40, so row 299 sits at 40 + 299 * 4 =
    // 1236.
    EXPECT_EQ(std::get<UnknownRow>(db.rows(9)[299]).offset, 40u + 299 * 4);
}

TEST(PdbRead, IndexPageGivesNoRowsThoughItsHeapIsFull) {
    // With no rows written, no table yields rows from its pages, and a table type absent from the
    // file (99) gives an empty result rather than an error.
    const Database db = Database::from_bytes(pdbwrite::write_pdb({}));
    for (const Table& t : db.tables()) EXPECT_TRUE(db.rows(t.type).empty());
    EXPECT_TRUE(db.rows(99).empty());
}

TEST(PdbRead, ArtistNameOffsetsAndSubtypes) {
    // 0x60 with a long name at 12 (our writer), 0x60 with a short name at 10, and 0x64 whose
    // name offset is the u16 at 10.
    Bytes far;
    append_u16(far, 0x64);
    append_u16(far, 64);
    append_u32(far, 3);
    append_u8(far, 3);
    append_u8(far, 0);
    // The name offset 12 points just past the header built above (2 + 2 + 4 + 1 + 1 + 2 = 12
    // bytes).
    append_u16(far, 12);
    far += sql_string("Far");
    pdbwrite::TableRows rows;
    rows[2] = {pdbrow::encode(pdbrow::ArtistRow{.id = 1, .name = std::string(130, 'a')}),
               pdbrow::encode(pdbrow::ArtistRow{.id = 2, .name = "Short"}), far};
    const auto artists = Database::from_bytes(pdbwrite::write_pdb(rows)).artists();
    ASSERT_EQ(artists.size(), 3u);
    EXPECT_EQ(artists[0].name, std::string(130, 'a'));
    EXPECT_EQ(artists[1].name, "Short");
    EXPECT_EQ(artists[2].name, "Far");
    EXPECT_EQ(artists[2].index_shift, 64u);
}

TEST(PdbRead, DecodeStringForms) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The one-byte kinds carry their length in the byte itself (0x03 gives an empty string, 0x07
    // two characters); 0x40 has a u16 total length of 7, that is 4 header bytes plus 3 ASCII
    // bytes; 0x90 is UTF-16LE with a length of 10, 4 plus 6 bytes. The last case is two UTF-16
    // units that form one four-byte UTF-8 character.
    const std::vector<Case> cases{
        {"\x03", ""},
        {"\x07ON", "ON"},
        {std::string("\x40\x07\x00\x00", 4) + "abc", "abc"},
        {std::string("\x90\x0A\x00\x00", 4) + std::string("B\0j\0\xF6\0", 6), "Bj\xC3\xB6"},
        {std::string("\x90\x08\x00\x00", 4) + std::string("\x3D\xD8\xB5\xDC", 4),
         "\xF0\x9F\x92\xB5"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_string(c.bytes, 0), c.text);
}

TEST(PdbRead, DecodeStringRefusals) {
    // A length of 2 is below the 4-byte header, and a length of 7 leaves 3 bytes, an odd count for
    // UTF-16.
    const std::vector<std::pair<std::string, std::string>> cases{
        {std::string("\x00\x10\x00\x00", 4), "unknown DeviceSQL string kind 0x00 at offset 0x0"},
        {"\x22", "unknown DeviceSQL string kind 0x22 at offset 0x0"},
        {"\x07O\xC3", "non-ASCII"},
        {"\x09OK", "past the end"},
        {std::string("\x90\x20\x00\x00", 4) + "ab", "past the end"},
        {std::string("\x90\x02\x00\x00", 4), "bad string length"},
        {std::string("\x90\x07\x00\x00", 4) + "abc", "odd UTF-16"},
    };
    for (const auto& [bytes, message] : cases) {
        try {
            decode_string(bytes, 0);
            ADD_FAILURE() << "accepted " << bytes;
        } catch (const PdbError& e) {
            // Only a substring of the message is matched, so the offset and other details may
            // change without breaking the test.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(PdbRead, DamagedFilesAreRefusedWithAClearError) {
    const std::string good = fixture_bytes(pdbtest::DEMO_EXPORT);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* message;
    };
    const std::vector<Case> cases{
        {"truncated header", [](std::string& f) { f.resize(20); }, "too short"},
        {"page size 0", [](std::string& f) { put_u32(f, 4, 0); }, "page size"},
        {"table count too large", [](std::string& f) { put_u32(f, 8, 1u << 30); }, "directory"},
        {"chain leaves the file", [](std::string& f) { put_u32(f, 1 * 4096 + 12, 9999); },
         "past the end"},
        {"chain loops",
         [](std::string& f) {
             // Table 0's directory entry starts at byte 28, and the u32 at byte 12 of a page
             // header acts as the next-page link. Pointing page 2 back at page 1 makes the chain
             // walk revisit a page.
             put_u32(f, 28 + 12, 99);
             put_u32(f, 2 * 4096 + 12, 1);
         },
         "comes back"},
        {"file cut inside a page", [](std::string& f) { f.resize(2 * 4096 + 100); },
         "past the end"},
        {"row offset past the file",
         [](std::string& f) {
             f.resize(41 * 4096 + 8);
             // Directory entry 19 and page 40's link both lead to page 41, of which only 8 bytes
             // remain.
             put_u32(f, 28 + 16 * 19 + 12, 41);
             put_u32(f, 40 * 4096 + 12, 41);
         },
         "past the end"},
        {"bad string kind in a track",
         [](std::string& f) {
             const auto row = Database::from_bytes(f).row_locations(0)[0];
             // The u16 at byte 94 + 2 * 17 of the first track row is a string offset; the byte it
             // points to becomes 0x22, a kind the reader refuses.
             f[row + get_u16(f, row + 94 + 2 * 17)] = 0x22;
         },
         "unknown DeviceSQL string kind 0x22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string f = good;
        c.damage(f);
        try {
            Database::from_bytes(f);
            ADD_FAILURE() << "damaged file was accepted";
        } catch (const PdbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
