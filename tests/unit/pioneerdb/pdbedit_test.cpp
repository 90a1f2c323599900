// The in-place editor on copies of rekordbox's exports and on our templates: what it appends,
// where, with which bookkeeping, and that everything else stays as it was.

#include <gtest/gtest.h>

#include <bit>

#include "djcore/pioneerdb/rbpdb/edit.hpp"
#include "djcore/pioneerdb/templates.hpp"
#include "pdb_test_support.hpp"

namespace {

using namespace djcore::pioneerdb;
using namespace djcore::pioneerdb::rbpdb;

// Table type numbers as they appear in the file header's directory.
constexpr std::uint32_t TRACKS = 0, ARTISTS = 2, ENTRIES = 8;

// Pages are 4096 bytes long, so page 3 starts at byte 12288.
std::size_t po(std::uint32_t page) {
    return std::size_t{page} * 4096;
}
std::uint32_t slots(const std::string& f, std::uint32_t page) {
    // The slot count has 9 bits: byte 24 gives the low 8 and bit 0 of byte 25 gives the ninth, so
    // 17 slots read as 17 + 0.
    return byte_at(f, po(page) + 24) + 256u * (byte_at(f, po(page) + 25) & 1u);
}
// Row groups are stored backwards from the page end, 36 bytes each (16 two-byte slot offsets plus
// two u16 masks); group g's presence mask is at 4096 - 36g - 4.
std::uint16_t presence(const std::string& f, std::uint32_t page, std::uint32_t group) {
    return get_u16(f, po(page) + 4096 - 36 * group - 4);
}
// The second mask of the group, just after the presence mask at 4096 - 36g - 2.
std::uint16_t written(const std::string& f, std::uint32_t page, std::uint32_t group) {
    return get_u16(f, po(page) + 4096 - 36 * group - 2);
}

// Only a PdbError is caught and its text returned; any other exception still escapes and fails the
// test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const PdbError& e) {
        return e.what();
    }
    return "(no error)";
}

// Checks that `after` continues `before`: every old row is still there, unchanged and at its
// place; deleted slots stay deleted; pages only grow.
void expect_continuation(const std::string& before, const std::string& after) {
    // Compares parsed locations and raw page bytes, so a change that the reader would not notice
    // is still caught.
    const Database old_db = Database::from_bytes(before);
    const Database new_db = Database::from_bytes(after);
    for (const Table& t : old_db.tables()) {
        SCOPED_TRACE("table " + std::to_string(t.type));
        const auto& old_locs = old_db.row_locations(t.type);
        const auto& new_locs = new_db.row_locations(t.type);
        ASSERT_GE(new_locs.size(), old_locs.size());
        // Old row locations must be an unchanged prefix of the new list: nothing moved, and new
        // rows come only after them.
        EXPECT_TRUE(std::equal(old_locs.begin(), old_locs.end(), new_locs.begin()));
        for (std::uint32_t p : old_db.pages(t.type)) {
            // Pages whose byte 27 has flag 0x40 are index pages; they have no row heap in the form
            // checked below.
            const bool index_page = byte_at(before, po(p) + 27) & 0x40;
            if (index_page) continue;
            // Bytes 30..31 give the heap bytes in use, and the heap starts at byte 40, so exactly
            // those bytes must be unchanged.
            const std::uint32_t used = get_u16(before, po(p) + 30);
            EXPECT_EQ(after.substr(po(p) + 40, used), before.substr(po(p) + 40, used))
                << "heap of page " << p;
            const std::uint32_t n = slots(before, p);
            EXPECT_GE(slots(after, p), n);
            // One group for every 16 slots, rounded up: 8 slots give one group and 17 give two.
            for (std::uint32_t g = 0; g < (n + 15) / 16; ++g) {
                const std::uint32_t in_group = std::min(16u, n - 16 * g);
                // Only bits of slots that existed before are compared; for example, 8 old slots
                // give mask 0xFF, so new slots may set the high bits freely.
                const std::uint16_t mask = static_cast<std::uint16_t>((1u << in_group) - 1);
                EXPECT_EQ(presence(after, p, g) & mask, presence(before, p, g) & mask)
                    << "page " << p;
                for (std::uint32_t i = 0; i < in_group; ++i) {
                    // The 2-byte offset of slot i in group g sits just below the group's two
                    // masks, growing downward.
                    const std::size_t at = po(p) + 4096 - 36 * g - 6 - 2 * i;
                    EXPECT_EQ(get_u16(after, at), get_u16(before, at));
                }
            }
        }
    }
}

TEST(PdbEdit, RoundTripOnEveryRealExport) {
    for (const std::string& rel : pdbtest::all_exports()) {
        SCOPED_TRACE(rel);
        // The big export gets fewer playlist entries, and its page count is not checked.
        const bool big = rel == pdbtest::BIG_EXPORT;
        const std::string before = pdbtest::fixture_bytes(rel);
        korvel_test::TempDir tmp;
        const auto path = tmp.path() / "export.pdb";
        djcore::write_file_atomic(path, before);

        PdbEditor ed = PdbEditor::from_file(path);
        const std::size_t old_tracks = ed.db().tracks().size();
        const std::size_t old_pages = ed.db().pages(ENTRIES).size();
        // The header's u32 at byte 20 is the file sequence; one save with changes must raise it by
        // exactly one.
        const std::uint32_t old_sequence = get_u32(before, 20);

        const std::string long_title(127, 'L');
        const std::string bjork = "Bj\xC3\xB6rk \xE2\x80\x94 J\xC3\xB3ga";
        NewTrack a;
        a.artist = "Bj\xC3\xB6rk";
        a.album = "Homogenic";
        a.key = "C#m";
        a.genre = "Art Pop";
        a.label = "One Little Indian";
        a.tempo = 12850;
        a.duration = 305;
        a.year = 1997;
        a.comment = std::string(300, 'c');
        a.analyze_path = "/PIONEER/USBANLZ/P001/00000001/ANLZ0000.DAT";
        a.date_added = "2026-02-03";
        // A non-ASCII title and file name and a 300-byte comment exercise the UTF-16 and long
        // string forms.
        const std::uint32_t t1 = ed.add_track(bjork, "/Music/Set/01 - J\xC3\xB3ga.mp3", a);
        NewTrack b = a;
        // A 140-byte artist is long enough for the long string form and is a new artist, so the
        // two tracks get different artist ids.
        b.artist = std::string(140, 'A');
        b.album = "Homogenic";  // found again, not created twice
        const std::uint32_t t2 = ed.add_track(long_title, "/Music/Set/02 - long.AIF", b);

        const std::uint32_t folder = ed.create_playlist("Sets", 0, true);
        // Folder 0 is the root; the list is created inside the new folder, which the tree check
        // below relies on.
        const std::uint32_t list = ed.create_playlist("Friday \xF0\x9F\x8E\xA7", folder);
        // Enough entries to fill the entry table's last page and open new ones (fewer on the
        // big export, which the editor parses again after every change).
        const int entries = big ? 10 : 300;
        // Entries alternate between the two new tracks so both ids appear in the list.
        for (int i = 0; i < entries; ++i) ed.add_to_playlist(list, i % 2 ? t1 : t2);
        ed.save(path);

        const std::string after = djcore::read_file(path);
        expect_continuation(before, after);
        const Database db = Database::from_bytes(after);
        const auto tracks = db.tracks();
        // The new tracks are the last two in reader order, right after all the old ones.
        ASSERT_EQ(tracks.size(), old_tracks + 2);
        const rbpdb::Track& n1 = tracks[tracks.size() - 2];
        const rbpdb::Track& n2 = tracks.back();
        EXPECT_EQ(n1.id, t1);
        EXPECT_EQ(n1.title(), bjork);
        EXPECT_EQ(n1.tempo, 12850u);
        EXPECT_EQ(n1.year, 1997u);
        EXPECT_EQ(n1.comment(), std::string(300, 'c'));
        EXPECT_EQ(n1.filename(), "01 - J\xC3\xB3ga.mp3");
        EXPECT_EQ(n2.title(), long_title);
        EXPECT_EQ(n2.album_id, n1.album_id);
        EXPECT_NE(n2.artist_id, n1.artist_id);
        std::map<std::uint32_t, std::string> artists;
        for (const auto& ar : db.artists()) artists[ar.id] = ar.name;
        EXPECT_EQ(artists[n1.artist_id], "Bj\xC3\xB6rk");
        EXPECT_EQ(artists[n2.artist_id], std::string(140, 'A'));
        std::map<std::uint32_t, std::string> keys;
        for (const auto& k : db.keys()) keys[k.id] = k.name;
        EXPECT_EQ(keys[n1.key_id], "C#m");
        const auto tree = db.playlist_tree();
        EXPECT_EQ(tree.back().name, "Friday \xF0\x9F\x8E\xA7");
        EXPECT_EQ(tree.back().parent_id, folder);
        std::vector<std::uint32_t> indexes;
        for (const auto& e : db.playlist_entries())
            if (e.playlist_id == list) indexes.push_back(e.entry_index);
        ASSERT_EQ(indexes.size(), static_cast<std::size_t>(entries));
        // Entry indexes count from 1 in the order of appending, with no gaps.
        for (std::size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], i + 1);
        if (!big) {
            EXPECT_GT(db.pages(ENTRIES).size(), old_pages);
        }
        EXPECT_EQ(get_u32(after, 20), old_sequence + 1);
        // Every page of a touched table got the table's new generation.
        const std::uint32_t last = pdbtest::table_dir_of(after, ENTRIES).last_page;
        std::uint32_t highest_before = 0;
        const Database old_db = Database::from_bytes(before);
        for (std::uint32_t p : old_db.pages(ENTRIES))
            highest_before = std::max(highest_before, get_u32(before, po(p) + 16));
        EXPECT_EQ(get_u32(after, po(last) + 16), highest_before + 1);

        // The entries table, type 8, is left out of the oracle comparison; every other table must
        // match the oracle row for row.
        pdbtest::expect_same_rows(pdbtest::our_read(db), pdbtest::oracle_read(after), {"8"});
    }
}

TEST(PdbEdit, FirstRowOfAnEmptyTableTakesItsEmptyCandidate) {
    const std::string before = template_rb_pdb();
    // Template tables start as a single page whose byte 44 holds EMPTY_NEXT, which is checked here
    // before relying on it.
    const pdbtest::TableDir d = pdbtest::table_dir_of(before, TRACKS);
    ASSERT_EQ(d.first_page, d.last_page);
    ASSERT_EQ(get_u32(before, po(d.first_page) + 44), EMPTY_NEXT);
    // The header's u32 at byte 12 is the next page number not yet used in the file.
    const std::uint32_t next_unused = get_u32(before, 12);

    PdbEditor ed(before);
    ed.add_track("One", "/Music/one.mp3");
    const std::string after = ed.to_bytes();
    const pdbtest::TableDir nd = pdbtest::table_dir_of(after, TRACKS);
    // The first row goes to a new page numbered by the old empty candidate, and the next unused
    // page becomes the new candidate; for example, candidate 50 and next unused 60 give last page
    // 50, candidate 60 and header value 61.
    EXPECT_EQ(nd.last_page, d.empty_candidate);
    EXPECT_EQ(nd.empty_candidate, next_unused);
    EXPECT_EQ(get_u32(after, 12), next_unused + 1);
    // The first page's bytes 44 and 12 both now point at the new data page, and the new page's
    // byte 12 points at the new candidate.
    EXPECT_EQ(get_u32(after, po(d.first_page) + 44), d.empty_candidate);
    EXPECT_EQ(get_u32(after, po(d.first_page) + 12), d.empty_candidate);
    EXPECT_EQ(get_u32(after, po(nd.last_page) + 12), next_unused);
    // A data page records its own number at byte 4.
    EXPECT_EQ(get_u32(after, po(nd.last_page) + 4), nd.last_page);
    EXPECT_EQ(byte_at(after, po(nd.last_page) + 27), 0x24);
    const auto tracks = Database::from_bytes(after).tracks();
    ASSERT_EQ(tracks.size(), 1u);
    // Ids start at 1 in an empty table.
    EXPECT_EQ(tracks[0].id, 1u);
    const std::size_t row = Database::from_bytes(after).row_locations(TRACKS)[0];
    // These exact fixed values must appear in every new track row the editor writes.
    EXPECT_EQ(get_u32(after, row + 20), 0x100001u);
    EXPECT_EQ(get_u16(after, row + 24), 44617);
    EXPECT_EQ(get_u16(after, row + 26), 989);
    EXPECT_EQ(get_u16(after, row + 88 + 2), 1);  // file type
    EXPECT_EQ(tracks[0].strings[3], "2");
    // The editor fills in the date added by itself, a 10-character date.
    EXPECT_EQ(tracks[0].date_added().size(), 10u);
    // Sequence: the file's +1; the table's generation is the largest on its chain (1) + 1.
    EXPECT_EQ(get_u32(after, 20), get_u32(before, 20) + 1);
    EXPECT_EQ(get_u32(after, po(nd.last_page) + 16), 2u);
    EXPECT_EQ(get_u32(after, po(d.first_page) + 16), 1u);  // the index page was not touched
}

TEST(PdbEdit, AppendBookkeepingOnAPageWithDeletedRows) {
    // pyrekordbox's entry page: 8 slots, 4 present, rows written by an earlier save.
    const std::string before = pdbtest::fixture_bytes(pdbtest::PYRB_EXPORT);
    const std::uint32_t page = pdbtest::table_dir_of(before, ENTRIES).last_page;
    // These values are what the fixture holds; the asserts stop the test if they change, since the
    // numbers below depend on them.
    ASSERT_EQ(slots(before, page), 8u);
    const std::uint16_t old_presence = presence(before, page, 0);
    const std::uint32_t old_used = get_u16(before, po(page) + 30);
    ASSERT_NE(written(before, page, 0), 0);

    PdbEditor ed(before);
    const auto playlists = ed.db().playlist_tree();
    const auto list = std::find_if(playlists.begin(), playlists.end(),
                                   [](const auto& n) { return !n.is_folder; });
    // Nine entries take slots 8 to 16 on the same page, enough to open a second row group.
    for (int i = 0; i < 9; ++i) ed.add_to_playlist(list->id, 1);
    const std::string after = ed.to_bytes();

    ASSERT_EQ(pdbtest::table_dir_of(after, ENTRIES).last_page, page);
    EXPECT_EQ(slots(after, page), 17u);
    // Deleted slots stay deleted; new rows take slots 8..16, the 17th opening group 1.
    EXPECT_EQ(presence(after, page, 0), old_presence | 0xFF00);
    // The second mask of group 0 ends up holding only bits 8 to 15, the slots appended by this
    // editor.
    EXPECT_EQ(written(after, page, 0), 0xFF00);
    EXPECT_EQ(presence(after, page, 1), 1);
    EXPECT_EQ(written(after, page, 1), 1);
    const std::uint32_t present = static_cast<std::uint32_t>(std::popcount(old_presence)) + 9;
    // The low 13 bits of the u32 at byte 24 hold the slot count 17, and the bits above hold the
    // present-row count, the old present rows plus 9.
    EXPECT_EQ(get_u32(after, po(page) + 24) & 0xFFFFFF, 17u | (present << 13));
    EXPECT_EQ(get_u16(after, po(page) + 32), 9);  // rows appended by this editor
    EXPECT_EQ(get_u16(after, po(page) + 34), 8);  // slots before them
    // Each entry row takes 12 bytes, so the heap grows by 9 × 12 = 108.
    EXPECT_EQ(get_u16(after, po(page) + 30), old_used + 9 * 12);
    // Free space is the page minus the 40-byte header, the heap, 17 two-byte slot offsets and two
    // groups' 4 bytes of masks (34 + 8 = 42).
    EXPECT_EQ(get_u16(after, po(page) + 28), 4096 - 40 - (old_used + 108) - (2 * 17 + 8));
    // Slot 8, the first new one, starts exactly where the heap ended before the edit.
    EXPECT_EQ(get_u16(after, po(page) + 4096 - 6 - 2 * 8), old_used);  // slot 8 at the old heap end
}

TEST(PdbEdit, SavingTwiceKeepsTheSequenceAndNoChangeKeepsTheFile) {
    const std::string before = pdbtest::fixture_bytes(pdbtest::DEMO_EXPORT);
    // An editor with no changes gives back the input byte for byte.
    EXPECT_EQ(PdbEditor(before).to_bytes(), before);
    PdbEditor ed(before);
    ed.get_or_create_genre("Techno");
    const std::string first = ed.to_bytes();
    // Serialising twice gives the same bytes, so to_bytes does not raise the sequence on each
    // call.
    const std::string second = ed.to_bytes();
    EXPECT_EQ(first, second);
    EXPECT_EQ(get_u32(first, 20), get_u32(before, 20) + 1);
    ed.get_or_create_genre("House");
    // A second change in the same editor still leaves the sequence at the input's value plus one.
    EXPECT_EQ(get_u32(ed.to_bytes(), 20), get_u32(before, 20) + 1);
    const auto genres = Database::from_bytes(ed.to_bytes()).genres();
    ASSERT_EQ(genres.size(), 2u);
    // The second genre gets id 2, one above the first.
    EXPECT_EQ(genres[1].id, 2u);
}

TEST(PdbEdit, StringFormsAndFileTypes) {
    // 126 bytes fit the short form: one kind byte plus the text gives 127.
    EXPECT_EQ(encode_string(std::string(126, 'a')).size(), 127u);
    const Bytes long_ascii = encode_string(std::string(127, 'a'));
    EXPECT_EQ(byte_at(long_ascii, 0), 0x40);
    // The long form's u16 length at byte 1 is 131, the 127 text bytes plus 4.
    EXPECT_EQ(get_u16(long_ascii, 1), 131);
    // A non-ASCII string gets a different kind byte from the ASCII long form.
    EXPECT_EQ(byte_at(encode_string("\xC3\xA9"), 0), 0x90);
    EXPECT_EQ(message_of([] { encode_string(std::string(32764, 'a')); }),
              "string too long for DeviceSQL encoding");

    PdbEditor ed(template_rb_pdb());
    ed.add_track(std::string(127, 'T'), "/x/song.AIF");
    const Database& db = ed.db();
    const std::size_t row = db.row_locations(TRACKS)[0];
    // The track row's string offsets are u16s starting at byte 94; the title is string 17, at 94 +
    // 34.
    const std::uint16_t title_at = get_u16(db.bytes(), row + 94 + 2 * 17);
    // The long ASCII title starts on a 4-byte boundary within the row.
    EXPECT_EQ(title_at % 4, 0);
    EXPECT_EQ(byte_at(db.bytes(), row + title_at), 0x40);
    EXPECT_EQ(db.tracks()[0].title(), std::string(127, 'T'));
    // Byte 90 is the file type: 12 for the .AIF path.
    EXPECT_EQ(get_u16(db.bytes(), row + 90), 12);

    // Extensions are matched without regard to case; an unknown extension or none gives 1, the
    // same code as mp3.
    const std::vector<std::pair<std::string, std::uint16_t>> types{
        {"/a/x.AIF", 12}, {"/a/x.aiff", 12}, {"/a/x.m4a", 4}, {"/a/x.WAV", 11},
        {"/a/x.mp3", 1},  {"/a/x.flac", 1},  {"/a/noext", 1}};
    for (const auto& [path, code] : types) EXPECT_EQ(file_type_code(path), code) << path;
}

TEST(PdbEdit, PlaylistsSortOrdersAndRefusals) {
    PdbEditor ed(template_rb_pdb());
    const std::uint32_t a = ed.create_playlist("A");
    const std::uint32_t b = ed.create_playlist("B");
    const std::uint32_t f = ed.create_playlist("F", 0, true);
    const std::uint32_t inner = ed.create_playlist("Inner", f);
    const auto tree = ed.db().playlist_tree();
    ASSERT_EQ(tree.size(), 4u);
    // Sort orders count from 0 separately under each parent: A, B and F at the root get 0, 1 and
    // 2, and Inner gets 0 in F.
    EXPECT_EQ(tree[0].sort_order, 0u);
    EXPECT_EQ(tree[1].sort_order, 1u);
    EXPECT_EQ(tree[2].sort_order, 2u);
    EXPECT_EQ(tree[3].sort_order, 0u);
    // Ids keep counting across the whole tree, so the fourth node is 4.
    EXPECT_EQ(inner, 4u);
    ed.add_to_playlist(a, 7);
    ed.add_to_playlist(a, 8);
    ed.add_to_playlist(b, 9);
    ed.add_to_playlist(b, 10, 5);
    const auto entries = ed.db().playlist_entries();
    ASSERT_EQ(entries.size(), 4u);
    // Entry indexes count per playlist: A gets 1 and 2, B starts at 1 again.
    EXPECT_EQ(entries[1].entry_index, 2u);
    EXPECT_EQ(entries[2].entry_index, 1u);
    // An explicit index is stored as given, here 5, instead of the next number.
    EXPECT_EQ(entries[3].entry_index, 5u);
    // A folder cannot take tracks, so the editor reports it as no playlist.
    EXPECT_EQ(message_of([&] { ed.add_to_playlist(f, 1); }), "no playlist with id 3");
    EXPECT_EQ(message_of([&] { ed.add_to_playlist(99, 1); }), "no playlist with id 99");
    // Only a folder can be a parent; a plain playlist is refused as no folder.
    EXPECT_EQ(message_of([&] { ed.create_playlist("x", a); }), "no folder with id 1");
}

TEST(PdbEdit, SetTrackFieldPatchesInPlace) {
    const std::string before = pdbtest::fixture_bytes(pdbtest::DEMO_EXPORT);
    PdbEditor ed(before);
    const std::uint32_t id = ed.db().tracks()[1].id;
    // Fields are written over the existing row, so nothing moves and nothing is appended.
    ed.set_track_field(id, "year", 2024);
    ed.set_track_field(id, "rating", 5);
    const std::string after = ed.to_bytes();
    const auto t = Database::from_bytes(after).tracks()[1];
    EXPECT_EQ(t.year, 2024u);
    EXPECT_EQ(t.rating, 5u);
    EXPECT_EQ(get_u32(after, 20), get_u32(before, 20));  // no structural change, no new sequence
    std::size_t differing = 0;
    for (std::size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
    // At most the 2 year bytes and the 1 rating byte may differ from the input.
    EXPECT_LE(differing, 3u);
    // Values are checked against the field width before anything is written: year takes 2 bytes,
    // rating 1.
    EXPECT_EQ(message_of([&] { ed.set_track_field(id, "year", 70000); }),
              "year=70000 does not fit in 2 byte(s)");
    EXPECT_EQ(message_of([&] { ed.set_track_field(id, "rating", -1); }),
              "rating=-1 does not fit in 1 byte(s)");
    EXPECT_EQ(message_of([&] { ed.set_track_field(999, "year", 1); }), "no track with id 999");
    EXPECT_NE(message_of([&] { ed.set_track_field(id, "title", 1); }).find("unknown track field"),
              std::string::npos);
}

// Each refusal is checked, then the bytes are compared with the input, so a failed call leaves
// nothing behind, not even the artist of the failed track.
TEST(PdbEdit, RefusalsLeaveTheBufferUnchanged) {
    const std::string before = pdbtest::fixture_bytes(pdbtest::PYRB_EXPORT);
    PdbEditor ed(before);
    NewTrack bad;
    bad.year = 70000;
    bad.artist = "Nobody";
    EXPECT_EQ(message_of([&] { ed.add_track("t", "/t.mp3", bad); }),
              "year=70000 does not fit in 2 byte(s)");
    EXPECT_EQ(message_of([&] { ed.add_track(std::string(4000, 'x'), "/t.mp3"); }),
              "track row too large for one page");
    // An oversized name is refused by the page capacity check when the row would be placed.
    EXPECT_EQ(message_of([&] { ed.get_or_create_artist(std::string(5000, 'x')); }),
              "row allocation 5020 exceeds page capacity 4050");
    EXPECT_EQ(ed.to_bytes(), before);
}

TEST(PdbEdit, DamagedDirectoryIsRefusedBeforeWriting) {
    std::string f = template_rb_pdb();
    // A candidate that is a page of another table, or far past the file's end.
    const std::size_t artists_entry = 28 + 16 * ARTISTS;
    // Page 13 belongs to another table, so using it as a new page would overwrite that table.
    put_u32(f, artists_entry + 4, 13);
    EXPECT_EQ(message_of([&] { PdbEditor(f).get_or_create_artist("x"); }),
              "empty candidate page 13 of table 2 is already in use");
    put_u32(f, artists_entry + 4, 4000000);
    // A candidate past the file's end is refused, too.
    EXPECT_NE(message_of([&] { PdbEditor(f).get_or_create_artist("x"); }).find("far past the end"),
              std::string::npos);
    // 100 zero bytes are refused by the constructor, before any edit is tried.
    EXPECT_THROW(PdbEditor(std::string(100, '\0')), PdbError);
}

TEST(PdbEdit, GetOrCreateFindsExactNamesOnly) {
    PdbEditor ed(pdbtest::fixture_bytes(pdbtest::DEMO_EXPORT));
    const auto artists = ed.db().artists();
    ASSERT_EQ(artists.size(), 1u);
    EXPECT_EQ(ed.get_or_create_artist(artists[0].name), artists[0].id);
    // A name that does not exactly equal the existing artist's gets a new id, one above the
    // existing one.
    const std::uint32_t lower = ed.get_or_create_artist("loopmasters");
    EXPECT_EQ(lower, artists[0].id + 1);
    // Asking again for the new name finds the row just created.
    EXPECT_EQ(ed.get_or_create_artist("loopmasters"), lower);
    const auto keys = ed.db().keys();
    EXPECT_EQ(ed.get_or_create_key(keys[2].name), keys[2].id);
    std::uint32_t highest = 0;
    for (const auto& k : keys) highest = std::max(highest, k.id);
    // A new key takes the highest existing key id plus one.
    EXPECT_EQ(ed.get_or_create_key("Xm"), highest + 1);
    // The artist row always names at 10, also for a long UTF-16 name.
    const std::uint32_t id = ed.get_or_create_artist("\xC3\x86gir");
    const Database& db = ed.db();
    const std::size_t at = db.row_locations(ARTISTS).back();
    // Byte 9 of the artist row is the offset of its name, which stays 10.
    EXPECT_EQ(byte_at(db.bytes(), at + 9), 10);
    EXPECT_EQ(db.artists().back().id, id);
    EXPECT_EQ(db.artists().back().name, "\xC3\x86gir");
    // index_shift counts slots, deleted ones included.
    EXPECT_EQ(db.artists().back().index_shift,
              32 * (slots(db.bytes(), pdbtest::table_dir_of(db.bytes(), ARTISTS).last_page) - 1));
}

}  // namespace
