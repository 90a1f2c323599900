/*
 * Each table's present rows become a list of Row variants, with a parallel list of their file
 * offsets and the page chain they came from. PdbFile walks the container shared by both files and
 * picks each table's parser from a map keyed by table type. Database and ExtDatabase each supply
 * their own map and expose typed lists that filter those rows by kind. A table without a parser
 * still yields one UnknownRow per present slot, so every row keeps its place.
 */
#pragma once
// Reader of export.pdb and exportExt.pdb: the whole file is parsed on construction into
// immutable row records per table. A damaged file is refused with PdbError; no read ever
// leaves the file's bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "djcore/pioneerdb/devicesql.hpp"
#include "djcore/pioneerdb/pdb_error.hpp"
#include "djcore/pioneerdb/pdb_format.hpp"
#include "djcore/pioneerdb/pdb_rows.hpp"

namespace djcore::pioneerdb::rbpdb {

using pioneerdb::decode_string;
using pioneerdb::ExtTableType;
using pioneerdb::PAGE_HEADER_SIZE;
using pioneerdb::PdbError;
using pioneerdb::ROW_GROUP_SIZE;
using pioneerdb::TableType;

// One directory entry, its four 32-bit fields read in this order; the reader walks first_page to
// last_page and only stores empty_candidate.
struct Table {
    std::uint32_t type = 0;
    std::uint32_t empty_candidate = 0;
    std::uint32_t first_page = 0;
    std::uint32_t last_page = 0;
};

// Names for Track::strings by position; the count is fixed by pdbrow::track::STRINGS.
inline constexpr std::array<const char*, pdbrow::track::STRINGS> TRACK_STRING_NAMES{
    "unknown_string_1", "texter",           "unknown_string_2",
    "unknown_string_3", "unknown_string_4", "message",
    "kuvo_public",      "autoload_hotcues", "unknown_string_5",
    "unknown_string_6", "date_added",       "release_date",
    "mix_name",         "unknown_string_7", "analyze_path",
    "analyze_date",     "comment",          "title",
    "unknown_string_8", "filename",         "file_path"};

// A decoded track row. The *_id fields hold ids of rows in the other tables, and add_track leaves
// them 0 when no name was given.
struct Track {
    std::uint16_t index_shift = 0;
    std::uint32_t bitmask = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t composer_id = 0;
    std::uint32_t file_size = 0;
    std::uint32_t artwork_id = 0;
    std::uint32_t key_id = 0;
    std::uint32_t original_artist_id = 0;
    std::uint32_t label_id = 0;
    std::uint32_t remixer_id = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t track_number = 0;
    std::uint32_t tempo = 0;
    std::uint32_t genre_id = 0;
    std::uint32_t album_id = 0;
    std::uint32_t artist_id = 0;
    std::uint32_t id = 0;
    std::uint16_t disc_number = 0;
    std::uint16_t play_count = 0;
    std::uint16_t year = 0;
    std::uint16_t sample_depth = 0;
    std::uint16_t duration = 0;
    std::uint8_t color_id = 0;
    std::uint8_t rating = 0;
    // The 21 strings in TRACK_STRING_NAMES order (held on the heap so that every Row stays small).
    std::vector<std::string> strings = std::vector<std::string>(pdbrow::track::STRINGS);

    // Each accessor reads one slot of strings by its S_ constant.
    const std::string& message() const { return strings[pdbrow::track::S_MESSAGE]; }
    const std::string& date_added() const { return strings[pdbrow::track::S_DATE_ADDED]; }
    const std::string& release_date() const { return strings[pdbrow::track::S_RELEASE_DATE]; }
    const std::string& mix_name() const { return strings[pdbrow::track::S_MIX_NAME]; }
    const std::string& analyze_path() const { return strings[pdbrow::track::S_ANALYZE_PATH]; }
    const std::string& analyze_date() const { return strings[pdbrow::track::S_ANALYZE_DATE]; }
    const std::string& comment() const { return strings[pdbrow::track::S_COMMENT]; }
    const std::string& title() const { return strings[pdbrow::track::S_TITLE]; }
    const std::string& filename() const { return strings[pdbrow::track::S_FILENAME]; }
    const std::string& file_path() const { return strings[pdbrow::track::S_FILE_PATH]; }
};

struct Genre {
    std::uint32_t id = 0;
    std::string name;
};
struct Label {
    std::uint32_t id = 0;
    std::string name;
};
struct Key {
    std::uint32_t id = 0;
    std::string name;
};
struct Color {
    std::uint32_t id = 0;
    std::string name;
};
struct Column {
    std::uint32_t id = 0;
    std::string name;
};
struct HistoryPlaylist {
    std::uint32_t id = 0;
    std::string name;
};

struct Artist {
    std::uint32_t id = 0;
    std::string name;
    std::uint16_t index_shift = 0;
};

struct Album {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t artist_id = 0;
    std::uint16_t index_shift = 0;
};

// parent_id 0 places the node at the root; sort_order orders the siblings under one parent, and
// create_playlist numbers them from 0.
struct PlaylistTreeNode {
    std::uint32_t id = 0;
    std::uint32_t parent_id = 0;
    std::uint32_t sort_order = 0;
    std::string name;
    bool is_folder = false;
};

// entry_index is the place in its playlist; add_to_playlist numbers from 1 unless it is given one.
struct PlaylistEntry {
    std::uint32_t entry_index = 0;
    std::uint32_t track_id = 0;
    std::uint32_t playlist_id = 0;
};

struct HistoryEntry {
    std::uint32_t track_id = 0;
    std::uint32_t playlist_id = 0;
    std::uint32_t entry_index = 0;
};

struct Artwork {
    std::uint32_t id = 0;
    std::string path;
};

struct Tag {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t category_id = 0;
    std::uint32_t position = 0;
    bool is_category = false;
    std::uint16_t index_shift = 0;
};

// A row of a table without a parser: where it lies (offset within its page).
struct UnknownRow {
    // page_index is the page number in the file, and offset counts from the page start, header
    // included.
    std::uint32_t page_index = 0;
    std::uint32_t offset = 0;
};

using Row =
    std::variant<Track, Genre, Artist, Album, Label, Key, Color, PlaylistTreeNode, PlaylistEntry,
                 Artwork, Column, HistoryPlaylist, HistoryEntry, Tag, UnknownRow>;

// Parses the row that starts at `offset` of the file bytes.
using RowParser = Row (*)(std::string_view file, std::size_t offset);
using ParserMap = std::map<std::uint32_t, RowParser>;

// The container shared by both files.
class PdbFile {
  public:
    // The file as read; row_locations() offsets index into it.
    const std::string& bytes() const { return bytes_; }
    std::uint32_t page_size() const { return page_size_; }
    const std::vector<Table>& tables() const { return tables_; }

    // Rows of one table, empty for a type the directory does not list.
    const std::vector<Row>& rows(std::uint32_t type) const;
    // Absolute file offset of each row, parallel to rows().
    const std::vector<std::size_t>& row_locations(std::uint32_t type) const;
    // The pages of the table's chain, from its first to its last page.
    const std::vector<std::uint32_t>& pages(std::uint32_t type) const;
    // The directory entry of a table, or nullptr.
    const Table* table(std::uint32_t type) const;

  protected:
    // Protected so that only a subclass, which supplies the parser map, can build one.
    PdbFile(std::string bytes, const ParserMap& parsers);

    // Copies out the rows of one kind, dropping any other kind such as UnknownRow.
    template <typename T>
    std::vector<T> rows_as(std::uint32_t type) const {
        std::vector<T> out;
        for (const Row& r : rows(type))
            if (const T* v = std::get_if<T>(&r)) out.push_back(*v);
        return out;
    }

  private:
    void parse_table(const Table& table, const ParserMap& parsers);

    std::string bytes_;
    std::uint32_t page_size_ = 0;
    std::vector<Table> tables_;
    // These three maps are keyed by table type; for each type, rows_ and locations_ have the same
    // length.
    std::map<std::uint32_t, std::vector<Row>> rows_;
    std::map<std::uint32_t, std::vector<std::size_t>> locations_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> pages_;
};

// export.pdb
class Database : public PdbFile {
  public:
    static Database from_bytes(std::string bytes);
    static Database from_file(const std::filesystem::path& path);

    // Each accessor builds a new vector on every call.
    std::vector<Track> tracks() const { return rows_as<Track>(to_u32(TableType::TRACKS)); }
    std::vector<Genre> genres() const { return rows_as<Genre>(to_u32(TableType::GENRES)); }
    std::vector<Artist> artists() const { return rows_as<Artist>(to_u32(TableType::ARTISTS)); }
    std::vector<Album> albums() const { return rows_as<Album>(to_u32(TableType::ALBUMS)); }
    std::vector<Label> labels() const { return rows_as<Label>(to_u32(TableType::LABELS)); }
    std::vector<Key> keys() const { return rows_as<Key>(to_u32(TableType::KEYS)); }
    std::vector<Color> colors() const { return rows_as<Color>(to_u32(TableType::COLORS)); }
    std::vector<PlaylistTreeNode> playlist_tree() const {
        return rows_as<PlaylistTreeNode>(to_u32(TableType::PLAYLIST_TREE));
    }
    std::vector<PlaylistEntry> playlist_entries() const {
        return rows_as<PlaylistEntry>(to_u32(TableType::PLAYLIST_ENTRIES));
    }
    std::vector<Artwork> artwork() const { return rows_as<Artwork>(to_u32(TableType::ARTWORK)); }
    std::vector<Column> columns() const { return rows_as<Column>(to_u32(TableType::COLUMNS)); }
    std::vector<HistoryPlaylist> history_playlists() const {
        return rows_as<HistoryPlaylist>(to_u32(TableType::HISTORY_PLAYLISTS));
    }
    std::vector<HistoryEntry> history_entries() const {
        return rows_as<HistoryEntry>(to_u32(TableType::HISTORY_ENTRIES));
    }

    static const ParserMap& parsers();

  private:
    // Built only through from_bytes or from_file.
    explicit Database(std::string bytes);
};

// exportExt.pdb
class ExtDatabase : public PdbFile {
  public:
    static ExtDatabase from_bytes(std::string bytes);
    static ExtDatabase from_file(const std::filesystem::path& path);

    std::vector<Tag> tags() const { return rows_as<Tag>(to_u32(ExtTableType::TAGS)); }

    static const ParserMap& parsers();

  private:
    explicit ExtDatabase(std::string bytes);
};

}  // namespace djcore::pioneerdb::rbpdb
