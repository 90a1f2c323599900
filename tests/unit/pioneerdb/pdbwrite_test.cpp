// The page writer: byte layouts checked against rekordbox's own pages where rekordbox writes
// the same thing, and against the layout rules where it does not.

#include <gtest/gtest.h>

#include "djcore/pioneerdb/pdbwrite.hpp"
#include "djcore/pioneerdb/rbpdb/pdb.hpp"
#include "djcore/pioneerdb/templates.hpp"
#include "pdb_test_support.hpp"

namespace {

using namespace djcore::pioneerdb;
using namespace djcore::pioneerdb::pdbwrite;
using djcore::pioneerdb::rbpdb::Database;

// Slices page p out of a whole file image; substr returns a shorter string when the file ends
// inside the page and throws only when p * PAGE lies past the end.
std::string page_of(const std::string& file, std::uint32_t p) {
    return file.substr(p * PAGE, PAGE);
}

// Fills every field row_track reads; the tests below remove one field at a time to see it refused.
// content_id is wider than 32 bits and only its low word reaches the row, tempo 12850.5 exercises
// rounding to even, and duration 201.9 exercises truncation.
TrackRecord track_record(std::uint32_t id, std::string title) {
    TrackRecord t;
    t.id = id;
    t.title = std::move(title);
    t.artist_id = 1;
    t.tempo = 12850.5;
    t.duration = 201.9;
    t.file_path = "/Music/Set/001 - x.mp3";
    t.filename = "001 - x.mp3";
    t.analyze_path = "/PIONEER/USBANLZ/P024/0002B56A/ANLZ0000.DAT";
    t.content_id = 0x1'2345'6789ull;
    return t;
}

TEST(PdbWriteStrings, FormsAndBoundaries) {
    // The short form's lead byte is (length + 1) * 2 + 1, so the empty string gives 3 and "ON"
    // gives 7; an absent string is written the same as an empty one.
    EXPECT_EQ(sql_string(""), "\x03");
    EXPECT_EQ(sql_string(std::nullopt), "\x03");
    EXPECT_EQ(sql_string("ON"), "\x07ON");
    // 126 ASCII bytes is the longest short form: (126 + 1) * 2 + 1 = 255 fills the lead byte
    // exactly.
    const Bytes s126 = sql_string(std::string(126, 'x'));
    EXPECT_EQ(s126.size(), 127u);
    EXPECT_EQ(static_cast<std::uint8_t>(s126[0]), 255);
    // At 127 characters the long form takes over: lead byte 0x90, a u16 total length that counts
    // its own 4-byte header, then UTF-16LE, so 127 characters take 4 + 254 bytes.
    const Bytes s127 = sql_string(std::string(127, 'x'));
    EXPECT_EQ(static_cast<std::uint8_t>(s127[0]), 0x90);
    EXPECT_EQ(get_u16(s127, 1), 4 + 254);
    EXPECT_EQ(s127.size(), 4u + 254);
    // Non-ASCII text takes the long form even when it is short: two characters make 4 + 2 * 2 = 8
    // bytes.
    EXPECT_EQ(sql_string("B\xC3\xB6"), std::string("\x90\x08\x00\x00"
                                                   "B\0\xF6\0",
                                                   8));
    // An astral character takes a surrogate pair; invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(sql_string("\xF0\x9F\x92\xB5"), std::string("\x90\x08\x00\x00\x3D\xD8\xB5\xDC", 8));
    EXPECT_EQ(sql_string("\xFF"), std::string("\x90\x06\x00\x00\xFD\xFF", 6));
    // 40000 characters would need 80004 bytes, more than the u16 length field can hold.
    EXPECT_THROW(sql_string(std::string(40000, 'x')), PdbError);
}

TEST(PdbWritePage, PackedCounts) {
    // Three little-endian bytes: slot count in the low 13 bits, row count in the next 11.
    EXPECT_EQ(pack_counts(0, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
    // 300 slots, 299 rows: 300 | 299 << 13 = 0x25612C
    EXPECT_EQ(pack_counts(300, 299), (std::array<std::uint8_t, 3>{0x2C, 0x61, 0x25}));
    // Values one past each field's range lose their high bit and pack to zero; no error is raised.
    EXPECT_EQ(pack_counts(0x1FFF + 1, 0x7FF + 1), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST(PdbWritePage, SeventeenRowsOpenASecondGroup) {
    std::vector<Bytes> rows;
    for (std::uint32_t i = 0; i < 17; ++i)
        rows.push_back(Bytes(i % 3 + 5, static_cast<char>('a' + i)));
    const auto [page, used] = build_page(7, 2, rows, 41, {.sequence = 3});
    // Each row pads to a multiple of 4, so this heap is 17 * 8 = 136 bytes, and both the returned
    // used count and the USED field must equal it.
    std::size_t heap = 0;
    for (const auto& r : rows) heap += align4(r.size());
    EXPECT_EQ(used, heap);
    EXPECT_EQ(get_u16(page, page_off::USED), heap);
    // 17 slots: 34 bytes of offsets and 2 groups of bitmasks.
    EXPECT_EQ(get_u16(page, page_off::FREE), 4096 - 40 - heap - (34 + 8));
    EXPECT_EQ(get_u32(page, page_off::INDEX), 7u);
    EXPECT_EQ(get_u32(page, page_off::NEXT), 41u);
    EXPECT_EQ(get_u32(page, page_off::SEQUENCE), 3u);
    EXPECT_EQ(static_cast<std::uint8_t>(page[27]), 0x24);
    EXPECT_EQ(get_u16(page, page_off::TX_COUNT), 17);
    EXPECT_EQ(get_u16(page, page_off::TX_INDEX), 0);
    // Group 0 holds 16 rows, so both of its bitmask words at the very end of the page have all 16
    // bits set.
    EXPECT_EQ(get_u16(page, 4096 - 4), 0xFFFF);
    EXPECT_EQ(get_u16(page, 4096 - 2), 0xFFFF);
    EXPECT_EQ(get_u16(page, 4056), 1);  // group 1's presence bitmask
    EXPECT_EQ(get_u16(page, 4058), 1);
    std::size_t at = 0;
    for (std::size_t i = 0; i < 17; ++i) {
        // Each 16-slot group occupies 36 bytes counted back from the page end: 4 bytes of
        // bitmasks, then 2 bytes per slot offset growing downward. Row 0's offset sits at 4090 and
        // row 16's at 4096 - 36 - 6 = 4054.
        const std::size_t slot_at = 4096 - 36 * (i / 16) - 6 - 2 * (i % 16);
        EXPECT_EQ(get_u16(page, slot_at), at);
        // Offsets count from the heap start at byte 40, just past the header.
        EXPECT_EQ(page.substr(40 + at, rows[i].size()), rows[i]);
        at += align4(rows[i].size());
    }
}

TEST(PdbWritePage, RefusesRowsThatDoNotFit) {
    // A row's padded length plus 6 bytes of row index must fit in the 4056 bytes after the header.
    EXPECT_THROW(build_page(1, 0, {Bytes(4049, 'x')}, 2), PdbError);
    EXPECT_NO_THROW(build_page(1, 0, {Bytes(4048, 'x')}, 2));
    // Too many rows is refused even when every row is empty.
    EXPECT_THROW(build_page(1, 0, std::vector<Bytes>(1793, Bytes()), 2), PdbError);
    try {
        // A 5000-byte row fits no page at all, so _paginate must throw before it asks the callback
        // for a page. The error text is checked, not only the type.
        std::vector<Bytes> rows{Bytes(5000, 'x')};
        int next = 2;
        _paginate(rows, to_u32(TableType::TRACKS), 1, [&] { return next++; });
        ADD_FAILURE();
    } catch (const PdbError& e) {
        EXPECT_NE(std::string(e.what()).find("pagina vol"), std::string::npos);
    }
    // A page with no rows stores 0x1FFF in both TX fields where the 17-row page stored 17 and 0.
    const auto empty = build_page(3, 1, {}, 4);
    EXPECT_EQ(get_u16(empty.page, page_off::TX_COUNT), 0x1FFF);
    EXPECT_EQ(get_u16(empty.page, page_off::TX_INDEX), 0x1FFF);
}

TEST(PdbWritePage, IndexPagesMatchRekordbox) {
    const std::string rb = pdbtest::fixture_bytes(pdbtest::EMPTY_EXPORT);
    // The colours table has a data page at 14; rekordbox's index page at 13 says so.
    EXPECT_EQ(_index_page(13, to_u32(TableType::COLORS), 14), page_of(rb, 13));
    // An empty table: our whole-file writer gives the same index page as rekordbox.
    const std::string ours = write_pdb({});
    // Table t's index page sits at 2 * t + 1 in both files, so the same page numbers are compared.
    for (std::uint32_t t : {to_u32(TableType::TRACKS), to_u32(TableType::GENRES),
                            to_u32(TableType::ARTISTS), to_u32(TableType::PLAYLIST_TREE),
                            to_u32(TableType::ARTWORK), to_u32(TableType::UNKNOWN_15)})
        EXPECT_EQ(page_of(ours, 2 * t + 1), page_of(rb, 2 * t + 1)) << "table " << t;
    const std::string minimal = index_page(5, to_u32(TableType::ARTISTS), 6, 2);
    // index_page keeps only the first 36 header bytes of the full _index_page and zeroes
    // everything after them, including bytes 36 to 39 and the whole 4056-byte body.
    EXPECT_EQ(
        minimal.substr(0, 40),
        _index_page(5, to_u32(TableType::ARTISTS), 6, 2).substr(0, 36) + std::string(4, '\0'));
    EXPECT_EQ(minimal.substr(40), std::string(4056, '\0'));
}

TEST(PdbWriteRows, TrackLayout) {
    // The second argument lands as the u16 at offset 2.
    const Bytes row = row_track(track_record(9, "Title"), 64);
    EXPECT_EQ(get_u16(row, 0), 0x24);
    EXPECT_EQ(get_u16(row, 2), 64);
    EXPECT_EQ(get_u32(row, 4), 0xC0700u);
    EXPECT_EQ(get_u32(row, 8), 44100u);
    // Only the low 32 bits of content_id, 0x1'2345'6789, are stored here.
    EXPECT_EQ(get_u32(row, 20), 0x23456789u);
    EXPECT_EQ(get_u32(row, 24), 0xDB3318DBu);
    EXPECT_EQ(get_u32(row, 48), 320u);
    EXPECT_EQ(get_u32(row, 56), 12850u);  // 12850.5 rounds to even
    EXPECT_EQ(get_u32(row, 68), 1u);
    EXPECT_EQ(get_u32(row, 72), 9u);
    // The fixed part of the row ends at 94, where 21 u16 string offsets begin.
    EXPECT_EQ(get_u16(row, 82), 16);
    EXPECT_EQ(get_u16(row, 84), 201);  // fraction dropped
    EXPECT_EQ(get_u16(row, 86), 41);
    EXPECT_EQ(get_u16(row, 90), 1);
    EXPECT_EQ(get_u16(row, 92), 3);
    // The 21 offsets take 42 bytes, so the first string starts at 94 + 42 = 136.
    EXPECT_EQ(get_u16(row, 94), 136);
    const std::vector<std::pair<int, std::string>> expected{
        {2, "2"},
        {3, "3"},
        {6, "ON"},
        {7, "ON"},
        {10, "2026-01-01"},
        {15, "2026-01-01"},
        {14, "/PIONEER/USBANLZ/P024/0002B56A/ANLZ0000.DAT"},
        {17, "Title"},
        {19, "001 - x.mp3"},
        {20, "/Music/Set/001 - x.mp3"}};
    for (const auto& [i, text] : expected)
        EXPECT_EQ(decode_string(row, get_u16(row, 94 + 2 * i)), text) << i;
    // Strings follow each other without gaps.
    for (int i = 1; i < 21; ++i)
        EXPECT_EQ(
            get_u16(row, 94 + 2 * i),
            get_u16(row, 94 + 2 * (i - 1)) + encoded_length(row, get_u16(row, 94 + 2 * (i - 1))));
    const std::string long_title = "B\xC3\xB6se " + std::string(150, 'x');
    // A title this long and non-ASCII has to take the 0x90 long form; it must still decode back to
    // the same UTF-8 text.
    const Bytes long_row = row_track(track_record(1, long_title));
    EXPECT_EQ(byte_at(long_row, get_u16(long_row, 94 + 2 * 17)), 0x90);
    EXPECT_EQ(decode_string(long_row, get_u16(long_row, 94 + 2 * 17)), long_title);
}

TEST(PdbWriteRows, TrackRecordRefusals) {
    TrackRecord t = track_record(1, "x");
    // Without an analysis path the row cannot be built.
    t.analyze_path.reset();
    EXPECT_THROW(row_track(t), PdbError);
    TrackRecord slow = track_record(1, "x");
    // Duration is written as a u16 at offset 84, and 70000 seconds exceeds 65535.
    slow.duration = 70000;
    EXPECT_THROW(row_track(slow), PdbError);
    TrackRecord bad = track_record(1, "x");
    bad.tempo = -5;
    EXPECT_THROW(row_track(bad), PdbError);
    pdbwrite::TableRows tables;
    tables[to_u32(TableType::TRACKS)] = {};
    // This passes if either row_track or write_pdb refuses the track without a title.
    EXPECT_THROW(
        {
            TrackRecord missing = track_record(1, "x");
            missing.title.reset();
            tables[to_u32(TableType::TRACKS)].push_back(row_track(missing));
            write_pdb(tables);
        },
        PdbError);
}

TEST(PdbWriteRows, ArtistNameOffsetByForm) {
    const Bytes short_row = pdbrow::encode(pdbrow::ArtistRow{.id = 4, .name = "Daft Punk"});
    // Byte 9 holds the name's offset: 10 when the name takes the short form.
    EXPECT_EQ(static_cast<std::uint8_t>(short_row[9]), 10);
    EXPECT_EQ(decode_string(short_row, 10), "Daft Punk");
    const Bytes long_row = pdbrow::encode(pdbrow::ArtistRow{.id = 5, .name = "R\xC3\xB6yksopp"});
    // With a long-form name the offset is 12, and the u16 at bytes 10 and 11 stays zero.
    EXPECT_EQ(static_cast<std::uint8_t>(long_row[9]), 12);
    EXPECT_EQ(get_u16(long_row, 10), 0);
    EXPECT_EQ(static_cast<std::uint8_t>(long_row[12]), 0x90);
    EXPECT_EQ(decode_string(long_row, 12), "R\xC3\xB6yksopp");
}

TEST(PdbWriteRows, FixedShapes) {
    // A key row is its id written twice as u32, followed by the name string.
    EXPECT_EQ(pdbrow::encode(pdbrow::KeyRow{.id = 3, .name = "Am"}),
              std::string("\x03\0\0\0\x03\0\0\0\x07"
                          "Am",
                          11));
    // Three u32 fields, written in the order they are given.
    EXPECT_EQ(pdbrow::encode(pdbrow::PlaylistEntryRow{1, 2, 3}),
              std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0", 12));
    const Bytes node = pdbrow::encode(pdbrow::PlaylistTreeRow{
        .id = 7, .parent_id = 2, .sort_order = 4, .is_folder = true, .name = "Set"});
    EXPECT_EQ(get_u32(node, 0), 2u);
    EXPECT_EQ(get_u32(node, 8), 4u);
    EXPECT_EQ(get_u32(node, 12), 7u);
    EXPECT_EQ(get_u32(node, 16), 1u);
    EXPECT_EQ(decode_string(node, 20), "Set");
    EXPECT_EQ(
        decode_string(
            pdbrow::encode(pdbrow::NamedRow{.id = 2, .name = "/PIONEER/Artwork/00001/a1.jpg"}), 4),
        "/PIONEER/Artwork/00001/a1.jpg");
}

TEST(PdbWriteLayout, EmptyMapGives41Pages) {
    const std::string f = write_pdb({});
    // Page 0 plus two pages for each of the 20 tables makes 41. The header holds the page size at
    // 4, the table count at 8, the next unused page at 12, and 1 at 16.
    ASSERT_EQ(f.size(), 41u * PAGE);
    EXPECT_EQ(get_u32(f, 4), PAGE);
    EXPECT_EQ(get_u32(f, 8), 20u);
    EXPECT_EQ(get_u32(f, 12), 41u);
    EXPECT_EQ(get_u32(f, 16), 1u);
    // Each table t owns page 2t+1 as its index page, which is both first and last, and page 2t+2
    // as an all-zero empty candidate.
    for (std::uint32_t t = 0; t < 20; ++t) {
        const pdbtest::TableDir d = pdbtest::table_dir_at(f, t);
        EXPECT_EQ(d.type, t);
        EXPECT_EQ(d.empty_candidate, 2 * t + 2);
        EXPECT_EQ(d.first_page, 2 * t + 1);
        EXPECT_EQ(d.last_page, 2 * t + 1);
        EXPECT_EQ(page_of(f, 2 * t + 2), std::string(PAGE, '\0'));
    }
}

TEST(PdbWriteLayout, OneRowTable) {
    TableRows tables;
    tables[to_u32(TableType::ARTISTS)] = {pdbrow::encode(pdbrow::ArtistRow{.id = 1, .name = "A"})};
    // The third argument reaches both the file header at offset 20 and the table's index page
    // sequence at 16.
    const std::string f = write_pdb(tables, std::nullopt, 7);
    ASSERT_EQ(f.size(), 42u * PAGE);
    EXPECT_EQ(get_u32(f, 20), 7u);
    const pdbtest::TableDir d = pdbtest::table_dir_at(f, to_u32(TableType::ARTISTS));
    // The single row goes into page 6, the table's reserved page, so a fresh empty candidate is
    // appended as page 41 and the file grows to 42 pages.
    EXPECT_EQ(d.empty_candidate, 41u);
    EXPECT_EQ(d.first_page, 5u);
    EXPECT_EQ(d.last_page, 6u);
    // The data page's next-page field at 12 points at that new empty candidate.
    EXPECT_EQ(get_u32(f, 6 * PAGE + 12), 41u);
    EXPECT_EQ(get_u32(f, 6 * PAGE + 16), 1u);  // data pages carry sequence 1
    EXPECT_EQ(get_u32(f, 5 * PAGE + 16), 7u);
    // The index page's u32 at 44 names page 6.
    EXPECT_EQ(get_u32(f, 5 * PAGE + 44), 6u);
    EXPECT_EQ(page_of(f, 41), std::string(PAGE, '\0'));
}

TEST(PdbWriteLayout, PaginationRestartsIndexShiftAndChainsPages) {
    TableRows tables;
    for (std::uint32_t i = 1; i <= 40; ++i)
        tables[to_u32(TableType::TRACKS)].push_back(
            row_track(track_record(i, std::string(120, 'a' + i % 26))));
    for (std::uint32_t i = 1; i <= 600; ++i)
        tables[to_u32(TableType::PLAYLIST_ENTRIES)].push_back(
            pdbrow::encode(pdbrow::PlaylistEntryRow{i, i, 1}));
    tables[to_u32(TableType::PLAYLIST_TREE)] = {
        pdbrow::encode(pdbrow::PlaylistTreeRow{.id = 1, .name = "All"})};
    const std::string f = write_pdb(tables);
    const Database db = Database::from_bytes(f);
    const auto tracks = db.tracks();
    ASSERT_EQ(tracks.size(), 40u);
    const auto& pages = db.pages(to_u32(TableType::TRACKS));
    ASSERT_GT(pages.size(), 3u);
    EXPECT_EQ(pages[1], 2u);
    EXPECT_EQ(pages[2], 41u);  // the counter hands out pages from 41 in request order
    std::uint32_t expected_shift = 0, last_page = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::uint32_t page =
            static_cast<std::uint32_t>(db.row_locations(to_u32(TableType::TRACKS))[i] / PAGE);
        // index_shift counts 0, 32, 64 and so on within a page and restarts at 0 on each new page;
        // the page is found from each row's byte location.
        if (page != last_page) expected_shift = 0;
        EXPECT_EQ(tracks[i].index_shift, expected_shift);
        EXPECT_EQ(tracks[i].id, i + 1);
        expected_shift += 32;
        last_page = page;
    }
    const auto entries = db.playlist_entries();
    ASSERT_EQ(entries.size(), 600u);
    // entry_index runs 1 to 600 without restarting when the entries span pages.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].entry_index, i + 1);
    // The header's next unused page times PAGE equals the file length, so no pages follow it.
    EXPECT_EQ(get_u32(f, 12) * PAGE, f.size());
    const pdbtest::TableDir d = pdbtest::table_dir_at(f, to_u32(TableType::TRACKS));
    // The last data page's next field names the table's empty candidate, and that page is all
    // zeros.
    EXPECT_EQ(get_u32(f, d.last_page * PAGE + 12), d.empty_candidate);
    EXPECT_EQ(page_of(f, d.empty_candidate), std::string(PAGE, '\0'));
    pdbtest::expect_same_rows(pdbtest::our_read(db), pdbtest::oracle_read(f), {"8"});
}

TEST(PdbWriteLayout, TemplateTablesCopiedOnlyWhenAbsent) {
    const std::string tmpl = template_min_pdb();
    TableRows tables;
    // A table given as empty still counts as present, so its template rows are not copied.
    tables[to_u32(TableType::KEYS)] = {};
    tables[to_u32(TableType::TRACKS)] = {row_track(track_record(1, "x"))};
    const std::string f = write_pdb(tables, tmpl, 4);
    const Database db = Database::from_bytes(f);
    EXPECT_TRUE(db.keys().empty());
    // Colours and columns are absent from the map, so their template rows are copied.
    EXPECT_EQ(db.colors().size(), 8u);
    EXPECT_EQ(db.columns().size(), 27u);
    for (std::uint32_t t : {to_u32(TableType::COLORS), to_u32(TableType::COLUMNS),
                            to_u32(TableType::UNKNOWN_17), to_u32(TableType::UNKNOWN_18)}) {
        const pdbtest::TableDir d = pdbtest::table_dir_at(f, t);
        EXPECT_EQ(d.first_page, 2 * t + 1);
        EXPECT_EQ(d.last_page, 2 * t + 2);
        EXPECT_GE(d.empty_candidate, 41u);
        // A copied table's data page must chain to a new empty candidate at 41 or beyond.
        EXPECT_EQ(get_u32(f, d.last_page * PAGE + 12), d.empty_candidate);
        // Apart from the next page, the pages are the template's own.
        std::string page = page_of(f, 2 * t + 2);
        // The test copies the template's next-page value into its own copy of the page, so only
        // that field may differ from the template.
        put_u32(page, 12, get_u32(tmpl, (2 * t + 2) * PAGE + 12));
        EXPECT_EQ(page, page_of(tmpl, 2 * t + 2));
        EXPECT_EQ(page_of(f, 2 * t + 1), page_of(tmpl, 2 * t + 1));
    }
    // With nothing given, the 24 key rows come from the template.
    EXPECT_EQ(Database::from_bytes(write_pdb({}, tmpl)).keys().size(), 24u);
    // A template of another shape is refused, not copied half.
    EXPECT_THROW(write_pdb({}, pdbtest::fixture_bytes(pdbtest::EMPTY_EXPORT)), PdbError);
    // A 100-byte image is not even one page.
    EXPECT_THROW(write_pdb({}, std::string(100, '\0')), PdbError);
}

TEST(PdbWriteTemplates, FixedTablesAreRekordboxsOwn) {
    // rekordbox's empty export holds the same fixed rows: heap and row index of the colour,
    // column, 17 and 18 pages are byte-identical (page numbers and sequences differ).
    const std::string rb = pdbtest::fixture_bytes(pdbtest::EMPTY_EXPORT);
    const std::string ours = template_rb_pdb();
    for (std::uint32_t t : {to_u32(TableType::COLORS), to_u32(TableType::COLUMNS),
                            to_u32(TableType::UNKNOWN_17), to_u32(TableType::UNKNOWN_18)}) {
        SCOPED_TRACE(t);
        // The first 20 bytes include the next-page field at 12 and the sequence at 16, which may
        // differ; the rest of the page must match.
        EXPECT_EQ(page_of(ours, 2 * t + 2).substr(20), page_of(rb, 2 * t + 2).substr(20));
        EXPECT_EQ(page_of(ours, 2 * t + 1), page_of(rb, 2 * t + 1));
    }
    const Database db = Database::from_bytes(ours);
    EXPECT_TRUE(db.keys().empty());
    EXPECT_TRUE(db.tracks().empty());
}

TEST(PdbWriteTemplates, MinTemplateLayout) {
    const std::string f = template_min_pdb();
    for (std::uint32_t t :
         {to_u32(TableType::KEYS), to_u32(TableType::COLORS), to_u32(TableType::COLUMNS),
          to_u32(TableType::UNKNOWN_17), to_u32(TableType::UNKNOWN_18)}) {
        const pdbtest::TableDir d = pdbtest::table_dir_at(f, t);
        EXPECT_EQ(d.first_page, 2 * t + 1);
        EXPECT_EQ(d.last_page, 2 * t + 2);
        // Byte 27 differs by page kind: 0x64 on each index page and 0x24 on each data page, the
        // value the 17-row page above also had.
        EXPECT_EQ(byte_at(f, (2 * t + 1) * PAGE + 27), 0x64);
        EXPECT_EQ(byte_at(f, (2 * t + 2) * PAGE + 27), 0x24);
    }
    const auto keys = Database::from_bytes(f).keys();
    ASSERT_EQ(keys.size(), 24u);
    EXPECT_EQ(keys[0].name, "G#m");
    EXPECT_EQ(keys[23].name, "E");
}

TEST(PdbWriteTemplates, ExtTemplateHoldsTheDefaultMyTags) {
    using djcore::pioneerdb::rbpdb::ExtDatabase;
    const auto ours = ExtDatabase::from_bytes(template_rb_ext_pdb()).tags();
    const auto rb =
        ExtDatabase::from_file(
            pdbtest::pioneer("rekordcrate/complete_export/empty/PIONEER/rekordbox/exportExt.pdb"))
            .tags();
    ASSERT_EQ(ours.size(), rb.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Tags are compared field by field in order, and ids only for categories.
        EXPECT_EQ(ours[i].name, rb[i].name);
        EXPECT_EQ(ours[i].is_category, rb[i].is_category);
        EXPECT_EQ(ours[i].position, rb[i].position);
        EXPECT_EQ(ours[i].category_id, rb[i].category_id);
        EXPECT_EQ(ours[i].index_shift, rb[i].index_shift);
        if (ours[i].is_category) {
            EXPECT_EQ(ours[i].id, rb[i].id);
        }
    }
    korvel_test::TempDir dir;
    const auto files = write_templates(dir.path());
    // write_templates returns three files, and the second holds exactly the template_rb_pdb bytes.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(djcore::read_file(files[1]), template_rb_pdb());
}

}  // namespace
