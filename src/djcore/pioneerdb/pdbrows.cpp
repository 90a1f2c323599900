// Row encoders of the page writer. Each returns the row's bytes without the heap padding;
// index_shift is a placeholder that the page writer overwrites when it places the row.

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "djcore/common/rounding.hpp"
#include "djcore/pioneerdb/pdbwrite.hpp"

namespace djcore::pioneerdb::pdbwrite {

namespace {

// Returns a reference to the value stored in the optional, so callers that bind it to a reference
// read the record's own storage; an empty optional throws PdbError naming `key`.
template <typename T>
const T& required(const std::optional<T>& value, std::string_view key) {
    if (!value) throw PdbError(fmt::format("track record lacks the required key '{}'", key));
    return *value;
}

}  // namespace

Bytes row_track(const TrackRecord& t, std::uint16_t index_shift) {
    // Required keys are fetched in this order, so a record missing several of them reports only
    // the first, "id" before "title" and so on.
    const std::uint32_t id = required(t.id, "id");
    const std::string& title = required(t.title, "title");
    const std::uint32_t artist_id = required(t.artist_id, "artist_id");
    const double tempo = required(t.tempo, "tempo");
    const double duration = required(t.duration, "duration");
    const std::string& file_path = required(t.file_path, "file_path");
    const std::string& filename = required(t.filename, "filename");
    const std::string& analyze_path = required(t.analyze_path, "analyze_path");
    const std::uint64_t content_id = required(t.content_id, "content_id");

    // Tempo is rounded half to even before the width check, so 12850.5 becomes 12850 and 12851.5
    // becomes 12852; the result must fit in 4 bytes.
    const std::uint32_t tempo_field =
        checked_uint("tempo", static_cast<long double>(round_half_even(tempo)), 4);
    // Duration is truncated, not rounded: 215.9 seconds is written as 215, and the result must fit
    // in the 2-byte field.
    const auto duration_field =
        static_cast<std::uint16_t>(checked_uint("duration", std::trunc(duration), 2));

    Bytes row;
    // The order of these appends is the field order in the row, so inserting or reordering a line
    // shifts every later field and the string offsets that follow.
    append_u16(row, 0x24);
    append_u16(row, index_shift);
    append_u32(row, 0xC0700);
    append_u32(row, t.sample_rate);
    append_u32(row, 0);  // composer
    append_u32(row, t.file_size);
    // Only the low 32 bits of content_id are kept; 0x100000005 is written as 5.
    append_u32(row, static_cast<std::uint32_t>(content_id & 0xFFFFFFFFu));
    append_u16(row, 6363);
    append_u16(row, 56115);
    append_u32(row, t.artwork_id);
    append_u32(row, t.key_id);
    append_u32(row, 0);  // original artist
    append_u32(row, 0);  // label
    append_u32(row, 0);  // remixer
    append_u32(row, t.bitrate);
    append_u32(row, t.track_number);
    append_u32(row, tempo_field);
    append_u32(row, 0);  // genre
    append_u32(row, 0);  // album
    append_u32(row, artist_id);
    append_u32(row, id);
    append_u16(row, 0);  // disc number
    append_u16(row, 0);  // play count
    append_u16(row, static_cast<std::uint16_t>(checked_uint("year", t.year, 2)));
    append_u16(row, static_cast<std::uint16_t>(checked_uint("sample_depth", t.sample_depth, 2)));
    append_u16(row, duration_field);
    append_u16(row, 41);
    append_u8(row, static_cast<std::uint8_t>(checked_uint("color_id", t.color_id, 1)));
    append_u8(row, static_cast<std::uint8_t>(checked_uint("rating", t.rating, 1)));
    append_u16(row, 1);  // file type: MP3
    append_u16(row, 3);

    // us3 is stored as its decimal text, so the default 3 becomes the string "3".
    const std::string us3 = std::to_string(t.us3);
    // When no analyze date is given, the analyze-date string repeats date_added.
    const std::string& analyze_date = t.analyze_date ? *t.analyze_date : t.date_added;
    // A string's position in this list decides which offset slot it gets, so title, filename and
    // file_path are found only by where they sit here.
    const std::array<std::string_view, TRACK_STRINGS> strings{
        "",         "",       "2",          us3,          t.us4,        "",
        "ON",       "ON",     "",           "",           t.date_added, t.release_date,
        t.mix_name, "",       analyze_path, analyze_date, t.comment,    title,
        "",         filename, file_path};

    Bytes heap;
    std::array<std::size_t, TRACK_STRINGS> offsets{};
    // Each offset is measured from the start of the row: the strings begin at TRACK_STRINGS_AT and
    // follow one another in list order with no padding between them.
    for (std::size_t i = 0; i < TRACK_STRINGS; ++i) {
        offsets[i] = TRACK_STRINGS_AT + heap.size();
        // The check runs before each string is appended, so it limits where the last string
        // starts, not where it ends.
        if (offsets[i] > 0xFFFF) throw PdbError("pagina vol: track row too large for one page");
        heap += sql_string(strings[i]);
    }
    // The offset slots come after the fixed fields and before the heap, so TRACK_STRINGS_AT must
    // equal the fixed part plus these 2-byte slots for each offset to land on its string.
    for (std::size_t off : offsets) append_u16(row, static_cast<std::uint16_t>(off));
    row += heap;
    return row;
}

Bytes row_artist(std::uint32_t id, std::string_view name, std::uint16_t index_shift) {
    const Bytes s = sql_string(name);
    // The low bit of the encoded string's first byte chooses the row layout: when it is set the
    // short form is used, otherwise the long form.
    const bool short_form = (static_cast<std::uint8_t>(s[0]) & 1) != 0;
    Bytes row;
    append_u16(row, 0x60);
    append_u16(row, index_shift);
    append_u32(row, id);
    append_u8(row, 3);
    // This byte is where the name starts in the row: the fixed part is 2+2+4+1+1 = 10 bytes, and
    // the long form adds 2 padding bytes, giving 12.
    append_u8(row, short_form ? 10 : 12);
    if (!short_form) append_u16(row, 0);  // keeps the long name 4-byte aligned
    row += s;
    return row;
}

Bytes row_key(std::uint32_t id, std::string_view name) {
    Bytes row;
    // The same id fills both of the first two 4-byte fields.
    append_u32(row, id);
    append_u32(row, id);
    row += sql_string(name);
    return row;
}

Bytes row_playlist_tree(std::uint32_t id, std::string_view name, std::uint32_t parent_id,
                        std::uint32_t sort_order, bool is_folder) {
    Bytes row;
    // Five 4-byte fields, 20 bytes in all, come before the name: parent, a zero field, sort order,
    // id and a folder flag of 1 or 0.
    append_u32(row, parent_id);
    append_u32(row, 0);
    append_u32(row, sort_order);
    append_u32(row, id);
    append_u32(row, is_folder ? 1 : 0);
    row += sql_string(name);
    return row;
}

Bytes row_playlist_entry(std::uint32_t entry_index, std::uint32_t track_id,
                         std::uint32_t playlist_id) {
    Bytes row;
    // A playlist entry is three 4-byte fields with no strings, 12 bytes in all.
    append_u32(row, entry_index);
    append_u32(row, track_id);
    append_u32(row, playlist_id);
    return row;
}

Bytes row_artwork(std::uint32_t id, std::string_view path) {
    Bytes row;
    // The 4-byte id is followed directly by the encoded path.
    append_u32(row, id);
    row += sql_string(path);
    return row;
}

}  // namespace djcore::pioneerdb::pdbwrite
