// The editor's operations: the rows it builds and where their ids come from.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "djcore/common/clock.hpp"
#include "djcore/pioneerdb/pdb_rows.hpp"
#include "djcore/pioneerdb/rbpdb/edit.hpp"

namespace djcore::pioneerdb::rbpdb {

namespace {

// A row's id and a pointer to its name inside the Row it came from; the pointer lives only as long
// as that Row's vector, so it is used within one scan of db().
struct IdName {
    std::uint32_t id;
    const std::string* name;
};

// Yields a value only for genre, label, key, artist and album rows. Every other kind, including
// colors and columns that also carry an id and a name, gives nullopt and is skipped by
// _get_or_create.
std::optional<IdName> id_name(const Row& row) {
    return std::visit(
        [](const auto& r) -> std::optional<IdName> {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Genre> || std::is_same_v<T, Label> ||
                          std::is_same_v<T, Key> || std::is_same_v<T, Artist> ||
                          std::is_same_v<T, Album>)
                return IdName{r.id, &r.name};
            else
                return std::nullopt;
        },
        row);
}

std::uint32_t alloc_of(std::size_t n) {
    return static_cast<std::uint32_t>(n);
}

// The heap the editor gives an artist or album row whose name starts at `name_at`: the name
// padded to 4 bytes, the row padded to 4, and 4 spare bytes. Kept as it was so that edited
// files stay the same.
std::uint32_t padded_name_allocation(std::size_t row_size, std::size_t name_at) {
    // Example with a 13-byte row whose name starts at 10: the name part 3 rounds to 4, 10 + 4 = 14
    // rounds to 16, and the 4 spare bytes give 20.
    return alloc_of(align4(name_at + align4(row_size - name_at)) + 4);
}

}  // namespace

// Matches the text from the last dot, lower-cased, so "Song.AIF" gives 12 and "x.Mp3" gives 1. A
// path with no dot gives 1, and so does a dot only inside a folder name, as in "a.b/track".
std::uint16_t file_type_code(std::string_view file_path) {
    const auto dot = file_path.rfind('.');
    if (dot == std::string_view::npos) return 1;
    std::string ext(file_path.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, code] : FILE_TYPE_CODES)
        if (e == ext) return code;
    return 1;
}

// Looks the name up among the table's present rows by an exact, case-sensitive comparison and
// returns the first match. Otherwise it appends a row with an id one above the highest in the
// table, so the ids of deleted rows are not reused and an empty table starts at 1.
std::uint32_t PdbEditor::_get_or_create(TableType table, std::string_view name,
                                        std::uint32_t album_artist) {
    std::uint32_t highest = 0;
    for (const Row& row : db().rows(to_u32(table))) {
        const auto r = id_name(row);
        if (!r) continue;
        // Only the name is compared, so an album name already held under another artist returns
        // that album and album_artist is ignored.
        if (*r->name == name) return r->id;
        highest = std::max(highest, r->id);
    }
    const std::uint32_t id = highest + 1;
    constexpr auto style = pdbrow::RowStyle::edit;
    const std::string text(name);
    // The allocations are the heap rekordbox takes for each kind when it edits.
    switch (table) {
        case TableType::ARTISTS: {
            Bytes row = pdbrow::encode(pdbrow::ArtistRow{.id = id, .name = text}, style);
            const auto allocation = padded_name_allocation(row.size(), pdbrow::artist::NAME_AT);
            // Artist, album and track rows pass 2 as index_shift_at and the other kinds pass none;
            // those three are the kinds whose parsed records carry an index_shift.
            _append_row(table, std::move(row), allocation, 2);
            break;
        }
        case TableType::ALBUMS: {
            Bytes row = pdbrow::encode(
                pdbrow::AlbumRow{.id = id, .artist_id = album_artist, .name = text}, style);
            const auto allocation = padded_name_allocation(row.size(), pdbrow::album::NAME_AT);
            _append_row(table, std::move(row), allocation, 2);
            break;
        }
        case TableType::KEYS: {
            Bytes row = pdbrow::encode(pdbrow::KeyRow{.id = id, .name = text}, style);
            // Keys, genres and labels get just the encoded row rounded up to 4 bytes, with no
            // spare bytes.
            const auto allocation = alloc_of(align4(row.size()));
            _append_row(table, std::move(row), allocation, std::nullopt);
            break;
        }
        default: {  // genres and labels
            Bytes row = pdbrow::encode(pdbrow::NamedRow{.id = id, .name = text}, style);
            const auto allocation = alloc_of(align4(row.size()));
            _append_row(table, std::move(row), allocation, std::nullopt);
            break;
        }
    }
    return id;
}

std::uint32_t PdbEditor::get_or_create_artist(std::string_view name) {
    return _get_or_create(TableType::ARTISTS, name, 0);
}
std::uint32_t PdbEditor::get_or_create_album(std::string_view name, std::uint32_t artist_id) {
    return _get_or_create(TableType::ALBUMS, name, artist_id);
}
std::uint32_t PdbEditor::get_or_create_genre(std::string_view name) {
    return _get_or_create(TableType::GENRES, name, 0);
}
std::uint32_t PdbEditor::get_or_create_label(std::string_view name) {
    return _get_or_create(TableType::LABELS, name, 0);
}
std::uint32_t PdbEditor::get_or_create_key(std::string_view name) {
    return _get_or_create(TableType::KEYS, name, 0);
}

// The field name and the value's width are checked before any byte is written, so an unknown field
// or a value that does not fit throws with the buffer unchanged. Only the first track row with a
// matching id is patched.
void PdbEditor::set_track_field(std::uint32_t track_id, std::string_view field,
                                std::int64_t value) {
    const auto fixed = std::find_if(TRACK_FIXED_FIELDS.begin(), TRACK_FIXED_FIELDS.end(),
                                    [&](const TrackField& f) { return f.name == field; });
    if (fixed == TRACK_FIXED_FIELDS.end())
        throw PdbError(fmt::format("unknown track field '{}'", field));
    check_fits(field, static_cast<long double>(value), fixed->width);
    const Database& d = db();
    const auto& rows = d.rows(to_u32(TableType::TRACKS));
    const auto& locations = d.row_locations(to_u32(TableType::TRACKS));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto* t = std::get_if<Track>(&rows[i]);
        if (!t || t->id != track_id) continue;
        // row_locations holds absolute file offsets parallel to rows, so adding the field's offset
        // within the row gives its place in the file.
        const std::size_t at = locations[i] + fixed->offset;
        // Writes little-endian, lowest byte first: 300 in a 2-byte field becomes 0x2C, then 0x01.
        for (int k = 0; k < fixed->width; ++k)
            put_u8(
                buf_, at + k,
                static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> (8 * k)) & 0xFF));
        // The parsed view no longer matches the bytes, so it is dropped and the next db() parses
        // the buffer again.
        view_.reset();
        return;
    }
    throw PdbError(fmt::format("no track with id {}", track_id));
}

std::uint32_t PdbEditor::add_track(std::string_view title, std::string_view file_path,
                                   const NewTrack& v) {
    // Without a given name, the file name is the text after the last "/". When the path has no
    // "/", rfind gives npos, npos + 1 wraps to 0, and the whole path is used.
    const std::string file_name =
        v.file_name ? *v.file_name : std::string(file_path.substr(file_path.rfind('/') + 1));
    // The same date also fills the analyze date below.
    const std::string date_added =
        v.date_added ? *v.date_added : djcore::local_time_text("%Y-%m-%d");

    // Checks the value against the field width in bytes and returns it as 32 bits; the 1- and
    // 2-byte fields are narrowed again further down, after this check.
    const auto fits = [](std::string_view field, std::int64_t value, int size) {
        check_fits(field, static_cast<long double>(value), size);
        return static_cast<std::uint32_t>(value);
    };
    const std::uint32_t sample_rate = fits("sample_rate", v.sample_rate, 4);
    const std::uint32_t file_size = fits("file_size", v.file_size, 4);
    const std::uint32_t bitrate = fits("bitrate", v.bitrate, 4);
    const std::uint32_t track_number = fits("track_number", v.track_number, 4);
    const std::uint32_t tempo = fits("tempo", v.tempo, 4);
    const std::uint32_t disc_number = fits("disc_number", v.disc_number, 2);
    const std::uint32_t play_count = fits("play_count", v.play_count, 2);
    const std::uint32_t year = fits("year", v.year, 2);
    const std::uint32_t sample_depth = fits("sample_depth", v.sample_depth, 2);
    const std::uint32_t duration = fits("duration", v.duration, 2);
    const std::uint32_t artwork_id = fits("artwork_id", v.artwork_id, 4);
    const std::uint32_t color_id = fits("color_id", v.color_id, 1);
    const std::uint32_t rating = fits("rating", v.rating, 1);

    namespace tr = pdbrow::track;
    constexpr auto style = pdbrow::RowStyle::edit;
    pdbrow::TrackRow fields;
    fields.unknown_24 = 44617;
    fields.unknown_26 = 989;
    fields.strings[tr::S_UNKNOWN_2] = "2";
    fields.strings[tr::S_UNKNOWN_3] = "2";
    fields.strings[tr::S_KUVO_PUBLIC] = "ON";
    fields.strings[tr::S_AUTOLOAD_HOTCUES] = "ON";
    fields.strings[tr::S_DATE_ADDED] = date_added;
    fields.strings[tr::S_RELEASE_DATE] = v.release_date;
    fields.strings[tr::S_MIX_NAME] = v.mix_name;
    fields.strings[tr::S_ANALYZE_PATH] = v.analyze_path;
    fields.strings[tr::S_ANALYZE_DATE] = date_added;
    fields.strings[tr::S_COMMENT] = v.comment;
    fields.strings[tr::S_TITLE] = title;
    fields.strings[tr::S_FILENAME] = file_name;
    fields.strings[tr::S_FILE_PATH] = file_path;
    // Checked before any artist, album, ... is created, so that a refused track leaves the
    // file as it was.
    std::size_t allocation = tr::STRINGS_AT + 4;
    // Each of the strings adds its encoded size rounded up to 4, empty ones included, on top of
    // the fixed part up to STRINGS_AT and 4 more bytes.
    for (const std::string& text : fields.strings)
        allocation += align4(pdbrow::encode_text(text, style).size());
    // The row must fit on one page beside the page header and 6 further bytes.
    if (allocation > page_size_ - HDR - 6) throw PdbError("track row too large for one page");

    // The album is found or created under the artist id just resolved, or under 0 when no artist
    // was given.
    const std::uint32_t artist_id = v.artist ? get_or_create_artist(*v.artist) : 0;
    const std::uint32_t album_id = v.album ? get_or_create_album(*v.album, artist_id) : 0;
    const std::uint32_t genre_id = v.genre ? get_or_create_genre(*v.genre) : 0;
    const std::uint32_t key_id = v.key ? get_or_create_key(*v.key) : 0;
    const std::uint32_t label_id = v.label ? get_or_create_label(*v.label) : 0;

    // Fetched again because the name tables may have grown, so the scan below reads the current
    // buffer.
    const Database& d = db();
    std::uint32_t track_id = 0;
    std::uint32_t counter = 0;
    bool any = false;
    const auto& rows = d.rows(to_u32(TableType::TRACKS));
    const auto& locations = d.row_locations(to_u32(TableType::TRACKS));
    // The new track id is one above the highest track id. The content id is one above the highest
    // 32-bit value at CONTENT_ID across every row of the table, whatever its kind, and takes a
    // fixed start value when the table has no rows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (const auto* t = std::get_if<Track>(&rows[i])) track_id = std::max(track_id, t->id);
        counter = std::max(counter, get_u32(d.bytes(), locations[i] + tr::CONTENT_ID));
        any = true;
    }
    track_id += 1;
    counter = any ? counter + 1 : 0x100001;

    fields.sample_rate = sample_rate;
    fields.file_size = file_size;
    fields.content_id = counter;
    fields.artwork_id = artwork_id;
    fields.key_id = key_id;
    fields.label_id = label_id;
    fields.bitrate = bitrate;
    fields.track_number = track_number;
    fields.tempo = tempo;
    fields.genre_id = genre_id;
    fields.album_id = album_id;
    fields.artist_id = artist_id;
    fields.id = track_id;
    fields.disc_number = static_cast<std::uint16_t>(disc_number);
    fields.play_count = static_cast<std::uint16_t>(play_count);
    fields.year = static_cast<std::uint16_t>(year);
    fields.sample_depth = static_cast<std::uint16_t>(sample_depth);
    fields.duration = static_cast<std::uint16_t>(duration);
    fields.color_id = static_cast<std::uint8_t>(color_id);
    fields.rating = static_cast<std::uint8_t>(rating);
    fields.file_type = file_type_code(file_path);
    Bytes row = pdbrow::encode(fields, style);
    _append_row(TableType::TRACKS, std::move(row), static_cast<std::uint32_t>(allocation), 2);
    return track_id;
}

std::uint32_t PdbEditor::create_playlist(std::string_view name, std::uint32_t parent_id,
                                         bool is_folder) {
    const auto nodes = db().playlist_tree();
    // Parent 0 means the root and needs no row. Any other parent must be an existing folder, so
    // naming a playlist as the parent throws before anything is written.
    if (parent_id != 0 && std::none_of(nodes.begin(), nodes.end(), [&](const PlaylistTreeNode& n) {
            return n.id == parent_id && n.is_folder;
        }))
        throw PdbError(fmt::format("no folder with id {}", parent_id));
    std::uint32_t id = 0;
    std::optional<std::uint32_t> last_sort;
    // The id is one above the highest id anywhere in the tree, while sort order counts only
    // siblings. Children with orders 0, 1 and 4 give the new node 5, and a first child gets 0.
    for (const auto& n : nodes) {
        id = std::max(id, n.id);
        if (n.parent_id == parent_id) last_sort = std::max(last_sort.value_or(0), n.sort_order);
    }
    id += 1;
    const std::uint32_t sort_order = last_sort ? *last_sort + 1 : 0;
    Bytes row = pdbrow::encode(pdbrow::PlaylistTreeRow{.id = id,
                                                       .parent_id = parent_id,
                                                       .sort_order = sort_order,
                                                       .is_folder = is_folder,
                                                       .name = std::string(name)},
                               pdbrow::RowStyle::edit);
    const auto allocation = static_cast<std::uint32_t>(align4(row.size()));
    _append_row(TableType::PLAYLIST_TREE, std::move(row), allocation, std::nullopt);
    return id;
}

void PdbEditor::add_to_playlist(std::uint32_t playlist_id, std::uint32_t track_id,
                                std::optional<std::uint32_t> entry_index) {
    const auto nodes = db().playlist_tree();
    // The target must be an existing non-folder node; track_id is stored as given, without a
    // lookup in the track table.
    if (std::none_of(nodes.begin(), nodes.end(), [&](const PlaylistTreeNode& n) {
            return n.id == playlist_id && !n.is_folder;
        }))
        throw PdbError(fmt::format("no playlist with id {}", playlist_id));
    // Without an index, the entry goes after the highest index already in that playlist, or at 1
    // in an empty one. A given index is used as is, even if another entry already has it.
    if (!entry_index) {
        std::uint32_t highest = 0;
        for (const auto& e : db().playlist_entries())
            if (e.playlist_id == playlist_id) highest = std::max(highest, e.entry_index);
        entry_index = highest + 1;
    }
    Bytes row = pdbrow::encode(pdbrow::PlaylistEntryRow{*entry_index, track_id, playlist_id});
    // Playlist entries take a fixed 12-byte heap and are encoded without the edit style, unlike
    // the name rows above.
    _append_row(TableType::PLAYLIST_ENTRIES, std::move(row), 12, std::nullopt);
}

}  // namespace djcore::pioneerdb::rbpdb
