/*
 * Builds the bytes of each export.pdb row kind, one encode overload per kind, appending the fixed
 * fields in row order and then the text. Every string goes through encode_text, where the RowStyle
 * picks sql_string or encode_string. Only the track and artist encoders also change layout with
 * the style. No encoder pads the row's end.
 */
#include "djcore/pioneerdb/pdb_rows.hpp"

#include "djcore/pioneerdb/devicesql.hpp"
#include "djcore/pioneerdb/pdb_error.hpp"

namespace djcore::pioneerdb::pdbrow {

namespace {

// Bit 0 of the first byte clear marks a long-form string; only that byte is read.
bool is_long_form(const Bytes& s) {
    return (static_cast<std::uint8_t>(s[0]) & 1) == 0;
}

}  // namespace

Bytes encode_text(std::string_view text, RowStyle style) {
    return style == RowStyle::edit ? encode_string(text) : sql_string(text);
}

Bytes encode(const TrackRow& t, RowStyle style) {
    Bytes row;
    append_u16(row, track::SUBTYPE);
    append_u16(row, t.index_shift);
    append_u32(row, t.bitmask);
    append_u32(row, t.sample_rate);
    append_u32(row, t.composer_id);
    append_u32(row, t.file_size);
    append_u32(row, t.content_id);
    append_u16(row, t.unknown_24);
    append_u16(row, t.unknown_26);
    append_u32(row, t.artwork_id);
    append_u32(row, t.key_id);
    append_u32(row, t.original_artist_id);
    append_u32(row, t.label_id);
    append_u32(row, t.remixer_id);
    append_u32(row, t.bitrate);
    append_u32(row, t.track_number);
    append_u32(row, t.tempo);
    append_u32(row, t.genre_id);
    append_u32(row, t.album_id);
    append_u32(row, t.artist_id);
    append_u32(row, t.id);
    append_u16(row, t.disc_number);
    append_u16(row, t.play_count);
    append_u16(row, t.year);
    append_u16(row, t.sample_depth);
    append_u16(row, t.duration);
    append_u16(row, t.unknown_86);
    append_u8(row, t.color_id);
    append_u8(row, t.rating);
    append_u16(row, t.file_type);
    append_u16(row, t.unknown_92);

    // The fixed fields fill exactly 94 bytes, so this zero-fills the 21 offset slots (42 bytes)
    // that put_u16 fills below, and the first string starts at 136.
    row.resize(track::STRINGS_AT, '\0');
    for (std::size_t i = 0; i < track::STRINGS; ++i) {
        const Bytes s = encode_text(t.strings[i], style);
        // rekordbox starts a long form on a 4-byte boundary when it edits; short forms and
        // everything the fresh style writes follow without a gap.
        if (style == RowStyle::edit && is_long_form(s)) row.resize(align4(row.size()), '\0');
        // Offsets are u16 from the row start, so the check runs before each string is placed: a
        // start past 65535 could not be stored.
        if (row.size() > 0xFFFF) throw PdbError("pagina vol: track row too large for one page");
        // In edit style a long form met at size 141 is first padded to 144, and 144 is the offset
        // stored.
        put_u16(row, track::string_offset_at(i), static_cast<std::uint16_t>(row.size()));
        row += s;
    }
    return row;
}

Bytes encode(const ArtistRow& a, RowStyle style) {
    const Bytes s = encode_text(a.name, style);
    // The fresh style keeps a long name 4-byte aligned; the editor puts every name at 10.
    const bool pad = style == RowStyle::fresh && is_long_form(s);
    Bytes row;
    append_u16(row, 0x60);
    append_u16(row, a.index_shift);
    append_u32(row, a.id);
    append_u8(row, 3);
    // The fixed part is 10 bytes; with pad, two zero bytes move the name to 12, the offset written
    // here.
    append_u8(row, pad ? artist::NAME_AT_ALIGNED : artist::NAME_AT);
    if (pad) append_u16(row, 0);
    row += s;
    return row;
}

// The fixed part adds up to 22 bytes, matching album::NAME_AT; the name follows without alignment
// in either style.
Bytes encode(const AlbumRow& a, RowStyle style) {
    Bytes row;
    append_u16(row, 0x80);
    append_u16(row, a.index_shift);
    append_u32(row, 0);
    append_u32(row, a.artist_id);
    append_u32(row, a.id);
    append_u32(row, 0);
    append_u8(row, 3);
    append_u8(row, album::NAME_AT);
    row += encode_text(a.name, style);
    return row;
}

Bytes encode(const KeyRow& k, RowStyle style) {
    Bytes row;
    append_u32(row, k.id);
    append_u32(row, k.id);
    row += encode_text(k.name, style);
    return row;
}

Bytes encode(const NamedRow& n, RowStyle style) {
    Bytes row;
    append_u32(row, n.id);
    row += encode_text(n.name, style);
    return row;
}

Bytes encode(const PlaylistTreeRow& p, RowStyle style) {
    Bytes row;
    append_u32(row, p.parent_id);
    append_u32(row, 0);
    append_u32(row, p.sort_order);
    append_u32(row, p.id);
    append_u32(row, p.is_folder ? 1 : 0);
    row += encode_text(p.name, style);
    return row;
}

// Twelve bytes and no text, so it takes no style.
Bytes encode(const PlaylistEntryRow& e) {
    Bytes row;
    append_u32(row, e.entry_index);
    append_u32(row, e.track_id);
    append_u32(row, e.playlist_id);
    return row;
}

}  // namespace djcore::pioneerdb::pdbrow
