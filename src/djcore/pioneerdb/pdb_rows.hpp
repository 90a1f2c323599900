#pragma once
// Row encoders of export.pdb: one plain struct and one pure function per row kind, shared by
// everything that builds rows (the page writer, the in-place editor, and any later writer).
//
// Each encode() returns the row's own bytes, without the heap padding behind it: the caller
// decides how much heap the row takes and where it lies. Rows that carry an index shift take
// it from the struct; the page writer and the editor overwrite it when they place the row, so
// 0 is fine there.
//
// Strings are UTF-8 texts. The RowStyle says how they become DeviceSQL strings and where they
// sit in the row:
//   RowStyle::fresh  - files we write from scratch: sql_string's rule (any long text as
//                      UTF-16), track strings back to back, a long artist name 4-byte aligned.
//   RowStyle::edit   - rows the editor appends into an existing file, the way rekordbox edits:
//                      encode_string's rule (long ASCII stays ASCII), long track strings 4-byte
//                      aligned, the artist name always right after the fixed part.
// Both styles are kept so that the files each of them wrote before stay byte for byte the
// same.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "djcore/pioneerdb/le_bytes.hpp"

namespace djcore::pioneerdb::pdbrow {

enum class RowStyle { fresh, edit };

// The track row: a fixed part, then one u16 offset per string (relative to the row start),
// then the strings.
namespace track {
inline constexpr std::uint16_t SUBTYPE = 0x24;
inline constexpr std::size_t INDEX_SHIFT = 2;
inline constexpr std::size_t BITMASK = 4;
inline constexpr std::size_t SAMPLE_RATE = 8;
inline constexpr std::size_t COMPOSER_ID = 12;
inline constexpr std::size_t FILE_SIZE = 16;
inline constexpr std::size_t CONTENT_ID = 20;
inline constexpr std::size_t UNKNOWN_24 = 24;
inline constexpr std::size_t UNKNOWN_26 = 26;
inline constexpr std::size_t ARTWORK_ID = 28;
inline constexpr std::size_t KEY_ID = 32;
inline constexpr std::size_t ORIGINAL_ARTIST_ID = 36;
inline constexpr std::size_t LABEL_ID = 40;
inline constexpr std::size_t REMIXER_ID = 44;
inline constexpr std::size_t BITRATE = 48;
inline constexpr std::size_t TRACK_NUMBER = 52;
inline constexpr std::size_t TEMPO = 56;
inline constexpr std::size_t GENRE_ID = 60;
inline constexpr std::size_t ALBUM_ID = 64;
inline constexpr std::size_t ARTIST_ID = 68;
inline constexpr std::size_t ID = 72;
inline constexpr std::size_t DISC_NUMBER = 76;
inline constexpr std::size_t PLAY_COUNT = 78;
inline constexpr std::size_t YEAR = 80;
inline constexpr std::size_t SAMPLE_DEPTH = 82;
inline constexpr std::size_t DURATION = 84;
inline constexpr std::size_t UNKNOWN_86 = 86;
inline constexpr std::size_t COLOR_ID = 88;
inline constexpr std::size_t RATING = 89;
inline constexpr std::size_t FILE_TYPE = 90;
inline constexpr std::size_t UNKNOWN_92 = 92;

inline constexpr std::size_t FIXED = 94;  // the fixed part ends, the string offsets begin
inline constexpr std::size_t STRINGS = 21;
inline constexpr std::size_t STRINGS_AT = FIXED + 2 * STRINGS;  // 136: the first string

// Where the offset of string `i` is stored.
constexpr std::size_t string_offset_at(std::size_t i) {
    return FIXED + 2 * i;
}

// Indices into TrackRow::strings of the strings with a known meaning.
inline constexpr std::size_t S_UNKNOWN_2 = 2;
inline constexpr std::size_t S_UNKNOWN_3 = 3;
inline constexpr std::size_t S_UNKNOWN_4 = 4;
inline constexpr std::size_t S_MESSAGE = 5;
inline constexpr std::size_t S_KUVO_PUBLIC = 6;
inline constexpr std::size_t S_AUTOLOAD_HOTCUES = 7;
inline constexpr std::size_t S_DATE_ADDED = 10;
inline constexpr std::size_t S_RELEASE_DATE = 11;
inline constexpr std::size_t S_MIX_NAME = 12;
inline constexpr std::size_t S_ANALYZE_PATH = 14;
inline constexpr std::size_t S_ANALYZE_DATE = 15;
inline constexpr std::size_t S_COMMENT = 16;
inline constexpr std::size_t S_TITLE = 17;
inline constexpr std::size_t S_FILENAME = 19;
inline constexpr std::size_t S_FILE_PATH = 20;
}  // namespace track

// Where the name of an artist or album row starts.
namespace artist {
inline constexpr std::uint8_t NAME_AT = 10;
inline constexpr std::uint8_t NAME_AT_ALIGNED = 12;  // a long name in the fresh style
}  // namespace artist
namespace album {
inline constexpr std::uint8_t NAME_AT = 22;
}  // namespace album

// Every field of a track row, each stored as given. The defaults are the values both of our
// writers put where a track has nothing to say.
struct TrackRow {
    std::uint16_t index_shift = 0;
    std::uint32_t bitmask = 0xC0700;
    std::uint32_t sample_rate = 44100;
    std::uint32_t composer_id = 0;
    std::uint32_t file_size = 0;
    // A number unique per row: the writer stores the low 32 bits of the content id, the
    // editor one above the highest in the table.
    std::uint32_t content_id = 0;
    std::uint16_t unknown_24 = 6363;
    std::uint16_t unknown_26 = 56115;
    std::uint32_t artwork_id = 0;
    std::uint32_t key_id = 0;
    std::uint32_t original_artist_id = 0;
    std::uint32_t label_id = 0;
    std::uint32_t remixer_id = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t track_number = 0;
    std::uint32_t tempo = 0;  // BPM x 100
    std::uint32_t genre_id = 0;
    std::uint32_t album_id = 0;
    std::uint32_t artist_id = 0;
    std::uint32_t id = 0;
    std::uint16_t disc_number = 0;
    std::uint16_t play_count = 0;
    std::uint16_t year = 0;
    std::uint16_t sample_depth = 16;
    std::uint16_t duration = 0;  // whole seconds
    std::uint16_t unknown_86 = 41;
    std::uint8_t color_id = 0;
    std::uint8_t rating = 0;
    std::uint16_t file_type = 1;  // 1 MP3, 4 M4A, 11 WAV, 12 AIFF
    std::uint16_t unknown_92 = 3;
    // In row order; track::S_* name the known ones.
    std::array<std::string, track::STRINGS> strings{};
};

// Artist row (subtype 0x60): id and name.
struct ArtistRow {
    std::uint16_t index_shift = 0;
    std::uint32_t id = 0;
    std::string name;
};

// Album row (subtype 0x80): id, name and the album artist.
struct AlbumRow {
    std::uint16_t index_shift = 0;
    std::uint32_t id = 0;
    std::uint32_t artist_id = 0;
    std::string name;
};

// Key row: the id twice, then the name.
struct KeyRow {
    std::uint32_t id = 0;
    std::string name;
};

// Genre, label and artwork rows: an id, then the name (the image path for artwork).
struct NamedRow {
    std::uint32_t id = 0;
    std::string name;
};

// A node of the playlist tree: a playlist, or a folder of nodes.
struct PlaylistTreeRow {
    std::uint32_t id = 0;
    std::uint32_t parent_id = 0;  // 0 at the root
    std::uint32_t sort_order = 0;
    bool is_folder = false;
    std::string name;
};

// One track in a playlist, at `entry_index` (from 1 on).
struct PlaylistEntryRow {
    std::uint32_t entry_index = 0;
    std::uint32_t track_id = 0;
    std::uint32_t playlist_id = 0;
};

// Each throws PdbError when a string cannot be encoded (edit style) or the row outgrows the
// u16 string offsets ("pagina vol").
Bytes encode(const TrackRow& row, RowStyle style = RowStyle::fresh);
Bytes encode(const ArtistRow& row, RowStyle style = RowStyle::fresh);
Bytes encode(const AlbumRow& row, RowStyle style = RowStyle::fresh);
Bytes encode(const KeyRow& row, RowStyle style = RowStyle::fresh);
Bytes encode(const NamedRow& row, RowStyle style = RowStyle::fresh);
Bytes encode(const PlaylistTreeRow& row, RowStyle style = RowStyle::fresh);
Bytes encode(const PlaylistEntryRow& row);

// The DeviceSQL string of `text` as the style encodes it.
Bytes encode_text(std::string_view text, RowStyle style);

}  // namespace djcore::pioneerdb::pdbrow
