// Row parsers of the reader, one per table with a known layout.

#include <fmt/format.h>

#include "djcore/pioneerdb/pdb_rows.hpp"
#include "djcore/pioneerdb/rbpdb/checked.hpp"
#include "djcore/pioneerdb/rbpdb/pdb.hpp"

namespace djcore::pioneerdb::rbpdb {

namespace {

using detail::u16;
using detail::u32;
using detail::u8;

// rel is an offset from the row start, not from the file start; the string is decoded at their
// sum.
std::string text_at(std::string_view f, std::size_t row, std::size_t rel) {
    return decode_string(f, row + rel);
}

Row parse_track(std::string_view f, std::size_t r) {
    namespace tr = pdbrow::track;
    // Every fixed field lies before tr::STRINGS_AT, and need is given that span before any of them
    // is read.
    detail::need(f, r, tr::STRINGS_AT);
    Track t;
    t.index_shift = u16(f, r + tr::INDEX_SHIFT);
    t.bitmask = u32(f, r + tr::BITMASK);
    t.sample_rate = u32(f, r + tr::SAMPLE_RATE);
    t.composer_id = u32(f, r + tr::COMPOSER_ID);
    t.file_size = u32(f, r + tr::FILE_SIZE);
    t.artwork_id = u32(f, r + tr::ARTWORK_ID);
    t.key_id = u32(f, r + tr::KEY_ID);
    t.original_artist_id = u32(f, r + tr::ORIGINAL_ARTIST_ID);
    t.label_id = u32(f, r + tr::LABEL_ID);
    t.remixer_id = u32(f, r + tr::REMIXER_ID);
    t.bitrate = u32(f, r + tr::BITRATE);
    t.track_number = u32(f, r + tr::TRACK_NUMBER);
    t.tempo = u32(f, r + tr::TEMPO);
    t.genre_id = u32(f, r + tr::GENRE_ID);
    t.album_id = u32(f, r + tr::ALBUM_ID);
    t.artist_id = u32(f, r + tr::ARTIST_ID);
    t.id = u32(f, r + tr::ID);
    t.disc_number = u16(f, r + tr::DISC_NUMBER);
    t.play_count = u16(f, r + tr::PLAY_COUNT);
    t.year = u16(f, r + tr::YEAR);
    t.sample_depth = u16(f, r + tr::SAMPLE_DEPTH);
    t.duration = u16(f, r + tr::DURATION);
    t.color_id = u8(f, r + tr::COLOR_ID);
    t.rating = u8(f, r + tr::RATING);
    // Each slot's 16-bit offset is read from the offset table and taken relative to the row. For
    // example, offset 96 in a row at byte 1000 decodes text at byte 1096.
    for (std::size_t i = 0; i < t.strings.size(); ++i)
        t.strings[i] = text_at(f, r, u16(f, r + tr::string_offset_at(i)));
    return t;
}

// Shared layout for rows that hold a u32 at 0 followed directly by the string at 4. Genres, labels
// and history playlists use it.
template <typename T>
Row parse_id_name(std::string_view f, std::size_t r) {
    return T{u32(f, r), text_at(f, r, 4)};
}

Row parse_key(std::string_view f, std::size_t r) {
    // The u32 is at 0 and the string at a fixed 8, so bytes 4 to 7 are not read.
    return Key{u32(f, r), text_at(f, r, 8)};
}

Row parse_color(std::string_view f, std::size_t r) {
    // The id is a u16 at the odd offset 5, and the string is at 8.
    return Color{u16(f, r + 5), text_at(f, r, 8)};
}

Row parse_column(std::string_view f, std::size_t r) {
    return Column{u16(f, r), text_at(f, r, 4)};
}

Row parse_artist(std::string_view f, std::size_t r) {
    const std::uint16_t subtype = u16(f, r);
    // Subtype 0x64 takes the string offset from the u16 at 10; every other subtype takes it from
    // the single byte at 9.
    const std::size_t name_at = subtype == 0x64 ? u16(f, r + 10) : u8(f, r + 9);
    return Artist{u32(f, r + 4), text_at(f, r, name_at), u16(f, r + 2)};
}

Row parse_album(std::string_view f, std::size_t r) {
    // The numeric fields come from offsets 12, 8 and 2, and the string comes through the one-byte
    // offset stored at 21.
    return Album{u32(f, r + 12), text_at(f, r, u8(f, r + 21)), u32(f, r + 8), u16(f, r + 2)};
}

Row parse_playlist_tree(std::string_view f, std::size_t r) {
    // The u32 at 16 becomes a bool by a non-zero test, and the string sits at the fixed offset 20.
    return PlaylistTreeNode{u32(f, r + 12), u32(f, r), u32(f, r + 8), text_at(f, r, 20),
                            u32(f, r + 16) != 0};
}

Row parse_playlist_entry(std::string_view f, std::size_t r) {
    return PlaylistEntry{u32(f, r), u32(f, r + 4), u32(f, r + 8)};
}

Row parse_history_entry(std::string_view f, std::size_t r) {
    return HistoryEntry{u32(f, r), u32(f, r + 4), u32(f, r + 8)};
}

Row parse_artwork(std::string_view f, std::size_t r) {
    return Artwork{u32(f, r), text_at(f, r, 4)};
}

// The flag at 27 is a non-zero byte test, and the string is reached through the one-byte offset at
// 29.
Row parse_tag(std::string_view f, std::size_t r) {
    Tag t;
    t.index_shift = u16(f, r + 2);
    t.category_id = u32(f, r + 12);
    t.position = u32(f, r + 16);
    t.id = u32(f, r + 20);
    t.is_category = u8(f, r + 27) != 0;
    t.name = text_at(f, r, u8(f, r + 29));
    return t;
}

}  // namespace

const ParserMap& Database::parsers() {
    // A function-local static, built once on the first call, keyed by the numeric table type. A
    // table type with no entry here has no row parser.
    static const ParserMap map{
        {to_u32(TableType::TRACKS), parse_track},
        {to_u32(TableType::GENRES), parse_id_name<Genre>},
        {to_u32(TableType::ARTISTS), parse_artist},
        {to_u32(TableType::ALBUMS), parse_album},
        {to_u32(TableType::LABELS), parse_id_name<Label>},
        {to_u32(TableType::KEYS), parse_key},
        {to_u32(TableType::COLORS), parse_color},
        {to_u32(TableType::PLAYLIST_TREE), parse_playlist_tree},
        {to_u32(TableType::PLAYLIST_ENTRIES), parse_playlist_entry},
        {to_u32(TableType::ARTWORK), parse_artwork},
        {to_u32(TableType::COLUMNS), parse_column},
        {to_u32(TableType::HISTORY_PLAYLISTS), parse_id_name<HistoryPlaylist>},
        {to_u32(TableType::HISTORY_ENTRIES), parse_history_entry},
    };
    return map;
}

const ParserMap& ExtDatabase::parsers() {
    // Only the tags table of exportExt.pdb has a parser.
    static const ParserMap map{{to_u32(ExtTableType::TAGS), parse_tag}};
    return map;
}

}  // namespace djcore::pioneerdb::rbpdb
