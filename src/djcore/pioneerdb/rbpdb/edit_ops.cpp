// The editor's operations: the rows it builds and where their ids come from.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include "djcore/pioneerdb/rbpdb/edit.hpp"

namespace djcore::pioneerdb::rbpdb {

namespace {

struct IdName {
    std::uint32_t id;
    const std::string* name;
};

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

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

std::uint32_t alloc_of(std::size_t n) {
    return static_cast<std::uint32_t>(n);
}

}  // namespace

std::uint16_t file_type_code(std::string_view file_path) {
    const auto dot = file_path.rfind('.');
    if (dot == std::string_view::npos) return 1;
    std::string ext(file_path.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, code] : FILE_TYPE_CODES)
        if (e == ext) return code;
    return 1;
}

std::uint32_t PdbEditor::_get_or_create(TableType table, std::string_view name,
                                        std::uint32_t album_artist) {
    std::uint32_t highest = 0;
    for (const Row& row : db().rows(to_u32(table))) {
        const auto r = id_name(row);
        if (!r) continue;
        if (*r->name == name) return r->id;
        highest = std::max(highest, r->id);
    }
    const std::uint32_t id = highest + 1;
    const Bytes s = encode_string(name);
    Bytes row;
    switch (table) {
        case TableType::ARTISTS:
            append_u16(row, 0x60);
            append_u16(row, 0);
            append_u32(row, id);
            append_u8(row, 3);
            append_u8(row, 10);
            row += s;
            _append_row(table, row, alloc_of(align4(10 + align4(s.size())) + 4), 2);
            break;
        case TableType::ALBUMS:
            append_u16(row, 0x80);
            append_u16(row, 0);
            append_u32(row, 0);
            append_u32(row, album_artist);
            append_u32(row, id);
            append_u32(row, 0);
            append_u8(row, 3);
            append_u8(row, 22);
            row += s;
            _append_row(table, row, alloc_of(align4(22 + align4(s.size())) + 4), 2);
            break;
        case TableType::KEYS:
            append_u32(row, id);
            append_u32(row, id);
            row += s;
            _append_row(table, row, alloc_of(align4(8 + s.size())), std::nullopt);
            break;
        default:  // genres and labels
            append_u32(row, id);
            row += s;
            _append_row(table, row, alloc_of(align4(4 + s.size())), std::nullopt);
            break;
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
        const std::size_t at = locations[i] + fixed->offset;
        for (int k = 0; k < fixed->width; ++k)
            put_u8(
                buf_, at + k,
                static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> (8 * k)) & 0xFF));
        view_.reset();
        return;
    }
    throw PdbError(fmt::format("no track with id {}", track_id));
}

std::uint32_t PdbEditor::add_track(std::string_view title, std::string_view file_path,
                                   const NewTrack& v) {
    const std::string file_name =
        v.file_name ? *v.file_name : std::string(file_path.substr(file_path.rfind('/') + 1));
    const std::string date_added = v.date_added ? *v.date_added : today();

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

    const std::array<std::string_view, 21> texts{"",         "",         "2",
                                                 "2",        "",         "",
                                                 "ON",       "ON",       "",
                                                 "",         date_added, v.release_date,
                                                 v.mix_name, "",         v.analyze_path,
                                                 date_added, v.comment,  title,
                                                 "",         file_name,  file_path};
    std::array<Bytes, 21> encoded;
    std::size_t allocation = 136 + 4;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        encoded[i] = encode_string(texts[i]);
        allocation += align4(encoded[i].size());
    }
    if (allocation > page_size_ - HDR - 6) throw PdbError("track row too large for one page");

    const std::uint32_t artist_id = v.artist ? get_or_create_artist(*v.artist) : 0;
    const std::uint32_t album_id = v.album ? get_or_create_album(*v.album, artist_id) : 0;
    const std::uint32_t genre_id = v.genre ? get_or_create_genre(*v.genre) : 0;
    const std::uint32_t key_id = v.key ? get_or_create_key(*v.key) : 0;
    const std::uint32_t label_id = v.label ? get_or_create_label(*v.label) : 0;

    const Database& d = db();
    std::uint32_t track_id = 0;
    std::uint32_t counter = 0;
    bool any = false;
    const auto& rows = d.rows(to_u32(TableType::TRACKS));
    const auto& locations = d.row_locations(to_u32(TableType::TRACKS));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (const auto* t = std::get_if<Track>(&rows[i])) track_id = std::max(track_id, t->id);
        counter = std::max(counter, get_u32(d.bytes(), locations[i] + 20));
        any = true;
    }
    track_id += 1;
    counter = any ? counter + 1 : 0x100001;

    Bytes row;
    append_u16(row, 0x24);
    append_u16(row, 0);
    append_u32(row, 0xC0700);
    append_u32(row, sample_rate);
    append_u32(row, 0);
    append_u32(row, file_size);
    append_u32(row, counter);
    append_u16(row, 44617);
    append_u16(row, 989);
    append_u32(row, artwork_id);
    append_u32(row, key_id);
    append_u32(row, 0);
    append_u32(row, label_id);
    append_u32(row, 0);
    append_u32(row, bitrate);
    append_u32(row, track_number);
    append_u32(row, tempo);
    append_u32(row, genre_id);
    append_u32(row, album_id);
    append_u32(row, artist_id);
    append_u32(row, track_id);
    append_u16(row, static_cast<std::uint16_t>(disc_number));
    append_u16(row, static_cast<std::uint16_t>(play_count));
    append_u16(row, static_cast<std::uint16_t>(year));
    append_u16(row, static_cast<std::uint16_t>(sample_depth));
    append_u16(row, static_cast<std::uint16_t>(duration));
    append_u16(row, 41);
    append_u8(row, static_cast<std::uint8_t>(color_id));
    append_u8(row, static_cast<std::uint8_t>(rating));
    append_u16(row, file_type_code(file_path));
    append_u16(row, 3);
    row.resize(136, '\0');
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Long forms start 4-byte aligned within the row; short forms follow without a gap.
        if ((static_cast<std::uint8_t>(encoded[i][0]) & 1) == 0)
            row.resize(align4(row.size()), '\0');
        put_u16(row, 94 + 2 * i, static_cast<std::uint16_t>(row.size()));
        row += encoded[i];
    }
    _append_row(TableType::TRACKS, std::move(row), static_cast<std::uint32_t>(allocation), 2);
    return track_id;
}

std::uint32_t PdbEditor::create_playlist(std::string_view name, std::uint32_t parent_id,
                                         bool is_folder) {
    const auto nodes = db().playlist_tree();
    if (parent_id != 0 && std::none_of(nodes.begin(), nodes.end(), [&](const PlaylistTreeNode& n) {
            return n.id == parent_id && n.is_folder;
        }))
        throw PdbError(fmt::format("no folder with id {}", parent_id));
    std::uint32_t id = 0;
    std::optional<std::uint32_t> last_sort;
    for (const auto& n : nodes) {
        id = std::max(id, n.id);
        if (n.parent_id == parent_id) last_sort = std::max(last_sort.value_or(0), n.sort_order);
    }
    id += 1;
    const std::uint32_t sort_order = last_sort ? *last_sort + 1 : 0;
    const Bytes s = encode_string(name);
    Bytes row;
    append_u32(row, parent_id);
    append_u32(row, 0);
    append_u32(row, sort_order);
    append_u32(row, id);
    append_u32(row, is_folder ? 1 : 0);
    row += s;
    const auto allocation = static_cast<std::uint32_t>(align4(20 + s.size()));
    _append_row(TableType::PLAYLIST_TREE, std::move(row), allocation, std::nullopt);
    return id;
}

void PdbEditor::add_to_playlist(std::uint32_t playlist_id, std::uint32_t track_id,
                                std::optional<std::uint32_t> entry_index) {
    const auto nodes = db().playlist_tree();
    if (std::none_of(nodes.begin(), nodes.end(), [&](const PlaylistTreeNode& n) {
            return n.id == playlist_id && !n.is_folder;
        }))
        throw PdbError(fmt::format("no playlist with id {}", playlist_id));
    if (!entry_index) {
        std::uint32_t highest = 0;
        for (const auto& e : db().playlist_entries())
            if (e.playlist_id == playlist_id) highest = std::max(highest, e.entry_index);
        entry_index = highest + 1;
    }
    Bytes row;
    append_u32(row, *entry_index);
    append_u32(row, track_id);
    append_u32(row, playlist_id);
    _append_row(TableType::PLAYLIST_ENTRIES, std::move(row), 12, std::nullopt);
}

}  // namespace djcore::pioneerdb::rbpdb
