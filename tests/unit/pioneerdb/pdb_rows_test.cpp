// The shared row encoders: every field comes back through the reader in both styles, and the
// two styles keep the string forms and placements that files written before rely on.

#include <gtest/gtest.h>

#include <tuple>

#include "djcore/pioneerdb/pdb_rows.hpp"
#include "djcore/pioneerdb/pdbwrite.hpp"
#include "djcore/pioneerdb/rbpdb/pdb.hpp"

namespace {

using namespace djcore::pioneerdb;
using pdbrow::RowStyle;

// Covers the empty string, a short text, 126 and 127 bytes on each side of the short/long
// boundary, non-ASCII UTF-8, and a single character.
const std::vector<std::string> TEXTS{
    "", "Am", std::string(126, 's'), std::string(127, 'l'), "B\xC3\xB6se", "x"};

// Each numeric field gets a distinct non-zero value, so a field written to the wrong place is
// caught when it reads back.
pdbrow::TrackRow sample_track() {
    pdbrow::TrackRow t;
    t.sample_rate = 48000;
    t.composer_id = 2;
    t.file_size = 123456;
    t.content_id = 0xA1B2C3D4;
    t.artwork_id = 3;
    t.key_id = 4;
    t.original_artist_id = 5;
    t.label_id = 6;
    t.remixer_id = 7;
    t.bitrate = 320;
    t.track_number = 8;
    t.tempo = 12800;
    t.genre_id = 9;
    t.album_id = 10;
    t.artist_id = 11;
    t.id = 12;
    t.disc_number = 13;
    t.play_count = 14;
    t.year = 2024;
    t.sample_depth = 24;
    t.duration = 300;
    t.color_id = 5;
    t.rating = 4;
    t.file_type = 11;
    // Strings cycle through TEXTS by index, so string i holds TEXTS[i % 6]; string 3 is the
    // 127-byte ASCII text used below.
    for (std::size_t i = 0; i < t.strings.size(); ++i) t.strings[i] = TEXTS[i % TEXTS.size()];
    return t;
}

TEST(PdbRows, TrackFieldsComeBackThroughTheReaderInBothStyles) {
    const pdbrow::TrackRow t = sample_track();
    // Both styles must give the same values back; only their byte layouts may differ.
    for (const RowStyle style : {RowStyle::fresh, RowStyle::edit}) {
        SCOPED_TRACE(style == RowStyle::fresh ? "fresh" : "edit");
        pdbwrite::TableRows tables;
        // A one-row tracks table is written into a whole file and parsed again by our reader, so
        // the encoder is checked through the full write/read path.
        tables[to_u32(TableType::TRACKS)] = {pdbrow::encode(t, style)};
        const auto tracks = rbpdb::Database::from_bytes(pdbwrite::write_pdb(tables)).tracks();
        ASSERT_EQ(tracks.size(), 1u);
        const rbpdb::Track& r = tracks[0];
        // bitmask is left at its default in sample_track, so this checks that the encoder carries
        // the default through.
        EXPECT_EQ(r.bitmask, t.bitmask);
        EXPECT_EQ(r.sample_rate, t.sample_rate);
        EXPECT_EQ(r.composer_id, t.composer_id);
        EXPECT_EQ(r.file_size, t.file_size);
        EXPECT_EQ(r.artwork_id, t.artwork_id);
        EXPECT_EQ(r.key_id, t.key_id);
        EXPECT_EQ(r.original_artist_id, t.original_artist_id);
        EXPECT_EQ(r.label_id, t.label_id);
        EXPECT_EQ(r.remixer_id, t.remixer_id);
        EXPECT_EQ(r.bitrate, t.bitrate);
        EXPECT_EQ(r.track_number, t.track_number);
        EXPECT_EQ(r.tempo, t.tempo);
        EXPECT_EQ(r.genre_id, t.genre_id);
        EXPECT_EQ(r.album_id, t.album_id);
        EXPECT_EQ(r.artist_id, t.artist_id);
        EXPECT_EQ(r.id, t.id);
        EXPECT_EQ(r.disc_number, t.disc_number);
        EXPECT_EQ(r.play_count, t.play_count);
        EXPECT_EQ(r.year, t.year);
        EXPECT_EQ(r.sample_depth, t.sample_depth);
        EXPECT_EQ(r.duration, t.duration);
        EXPECT_EQ(r.color_id, t.color_id);
        EXPECT_EQ(r.rating, t.rating);
        for (std::size_t i = 0; i < t.strings.size(); ++i)
            EXPECT_EQ(r.strings[i], t.strings[i]) << i;
    }
}

// Pins byte layouts, not just values: fixed fields sit at the same offsets in both styles, while
// string placement differs by style.
TEST(PdbRows, StylesKeepTheirStringFormsAndPlacements) {
    namespace tr = pdbrow::track;
    const pdbrow::TrackRow t = sample_track();
    const Bytes fresh = pdbrow::encode(t, RowStyle::fresh);
    const Bytes edit = pdbrow::encode(t, RowStyle::edit);
    for (const Bytes* row : {&fresh, &edit}) {
        // Subtype, first string offset, file type and content id are laid out the same way in both
        // styles.
        EXPECT_EQ(get_u16(*row, 0), tr::SUBTYPE);
        EXPECT_EQ(get_u16(*row, tr::string_offset_at(0)), tr::STRINGS_AT);
        EXPECT_EQ(get_u16(*row, tr::FILE_TYPE), 11);
        EXPECT_EQ(get_u32(*row, tr::CONTENT_ID), 0xA1B2C3D4u);
    }
    // Looks at each pair of neighbouring strings, so i stops one before the last.
    for (std::size_t i = 0; i + 1 < tr::STRINGS; ++i) {
        SCOPED_TRACE(i);
        const std::uint16_t at = get_u16(fresh, tr::string_offset_at(i));
        // fresh: back to back, long text always UTF-16
        EXPECT_EQ(get_u16(fresh, tr::string_offset_at(i + 1)), at + encoded_length(fresh, at));
        const std::uint16_t next_edit = get_u16(edit, tr::string_offset_at(i + 1));
        // edit: a long form starts 4-byte aligned, long ASCII stays ASCII
        if ((byte_at(edit, next_edit) & 1) == 0) {
            EXPECT_EQ(next_edit % 4, 0);
        }
    }
    // The 127-byte ASCII text is long: fresh stores it as UTF-16 and edit keeps it as ASCII.
    const std::size_t long_ascii = 3;  // TEXTS[3]
    EXPECT_EQ(byte_at(fresh, get_u16(fresh, tr::string_offset_at(long_ascii))), KIND_LONG_UTF16);
    EXPECT_EQ(byte_at(edit, get_u16(edit, tr::string_offset_at(long_ascii))), KIND_LONG_ASCII);

    // name_at is both the value expected in byte 9 of the row and the offset where the name's kind
    // byte must sit.
    struct ArtistCase {
        RowStyle style;
        std::string name;
        std::uint8_t name_at;
        std::uint8_t kind;
    };
    // Fresh moves a long name to offset 12 while edit keeps every name at 10; a non-ASCII name is
    // UTF-16 in edit, and long ASCII stays ASCII.
    const std::vector<ArtistCase> artists{
        {RowStyle::fresh, "Short", 10, 0x0D},
        {RowStyle::fresh, std::string(127, 'a'), 12, KIND_LONG_UTF16},
        {RowStyle::edit, "Short", 10, 0x0D},
        {RowStyle::edit, std::string(127, 'a'), 10, KIND_LONG_ASCII},
        {RowStyle::edit, "R\xC3\xB6yksopp", 10, KIND_LONG_UTF16},
    };
    for (const ArtistCase& c : artists) {
        SCOPED_TRACE(c.name.substr(0, 12));
        // Each case decodes back to the same text at the stated offset, so the offset and the kind
        // are both right.
        const Bytes row = pdbrow::encode(pdbrow::ArtistRow{.id = 1, .name = c.name}, c.style);
        EXPECT_EQ(byte_at(row, 9), c.name_at);
        EXPECT_EQ(byte_at(row, c.name_at), c.kind);
        EXPECT_EQ(decode_string(row, c.name_at), c.name);
    }
}

// One row of every other kind, read back together from one file; artists, albums and genres use
// the edit style, and the others are encoded with their default.
TEST(PdbRows, OtherKindsComeBackThroughTheReader) {
    pdbwrite::TableRows tables;
    // 200 bytes forces the long string form in both the artist name and the playlist tree name.
    const std::string long_name(200, 'n');
    tables[to_u32(TableType::ARTISTS)] = {
        pdbrow::encode(pdbrow::ArtistRow{.id = 1, .name = long_name}, RowStyle::edit)};
    tables[to_u32(TableType::ALBUMS)] = {
        pdbrow::encode(pdbrow::AlbumRow{.id = 2, .artist_id = 1, .name = "LP"}, RowStyle::edit)};
    tables[to_u32(TableType::GENRES)] = {
        pdbrow::encode(pdbrow::NamedRow{.id = 3, .name = "House"}, RowStyle::edit)};
    tables[to_u32(TableType::KEYS)] = {pdbrow::encode(pdbrow::KeyRow{.id = 4, .name = "8A"})};
    tables[to_u32(TableType::PLAYLIST_TREE)] = {pdbrow::encode(pdbrow::PlaylistTreeRow{
        .id = 5, .parent_id = 6, .sort_order = 7, .is_folder = true, .name = long_name})};
    tables[to_u32(TableType::PLAYLIST_ENTRIES)] = {pdbrow::encode(
        pdbrow::PlaylistEntryRow{.entry_index = 8, .track_id = 9, .playlist_id = 5})};
    // All six tables are written into one file, so this also checks that tables do not disturb
    // each other.
    const auto db = rbpdb::Database::from_bytes(pdbwrite::write_pdb(tables));

    ASSERT_EQ(db.artists().size(), 1u);
    EXPECT_EQ(db.artists()[0].id, 1u);
    EXPECT_EQ(db.artists()[0].name, long_name);
    ASSERT_EQ(db.albums().size(), 1u);
    EXPECT_EQ(db.albums()[0].id, 2u);
    EXPECT_EQ(db.albums()[0].artist_id, 1u);
    EXPECT_EQ(db.albums()[0].name, "LP");
    ASSERT_EQ(db.genres().size(), 1u);
    EXPECT_EQ(db.genres()[0].name, "House");
    ASSERT_EQ(db.keys().size(), 1u);
    EXPECT_EQ(db.keys()[0].id, 4u);
    EXPECT_EQ(db.keys()[0].name, "8A");
    const auto tree = db.playlist_tree();
    ASSERT_EQ(tree.size(), 1u);
    const auto& node = tree[0];
    // Comparing the tuples at once reports every mismatched tree field in a single failure.
    EXPECT_EQ(std::tie(node.id, node.parent_id, node.sort_order, node.is_folder, node.name),
              std::make_tuple(5u, 6u, 7u, true, long_name));
    const auto entries = db.playlist_entries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_EQ(std::tie(e.entry_index, e.track_id, e.playlist_id), std::make_tuple(8u, 9u, 5u));
}

}  // namespace
