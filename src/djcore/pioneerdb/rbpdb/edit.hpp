#pragma once
// In-place editor of export.pdb that edits the way rekordbox does: rows are appended into the
// next free slot of a table's last page (or a new page taken from its empty candidate),
// deleted slots are never reused, and saving stamps a new write generation on every touched
// page and raises the file's sequence number once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "djcore/pioneerdb/pdb_rows.hpp"
#include "djcore/pioneerdb/rbpdb/pdb.hpp"

namespace djcore::pioneerdb::rbpdb {

using pioneerdb::encode_string;

struct TrackField {
    std::string_view name;
    std::size_t offset;
    int width;  // bytes
};

// Track fields that can be patched in place.
inline constexpr std::array<TrackField, 20> TRACK_FIXED_FIELDS{{
    {"sample_rate", pdbrow::track::SAMPLE_RATE, 4},
    {"file_size", pdbrow::track::FILE_SIZE, 4},
    {"artwork_id", pdbrow::track::ARTWORK_ID, 4},
    {"key_id", pdbrow::track::KEY_ID, 4},
    {"original_artist_id", pdbrow::track::ORIGINAL_ARTIST_ID, 4},
    {"label_id", pdbrow::track::LABEL_ID, 4},
    {"remixer_id", pdbrow::track::REMIXER_ID, 4},
    {"bitrate", pdbrow::track::BITRATE, 4},
    {"track_number", pdbrow::track::TRACK_NUMBER, 4},
    {"tempo", pdbrow::track::TEMPO, 4},
    {"genre_id", pdbrow::track::GENRE_ID, 4},
    {"album_id", pdbrow::track::ALBUM_ID, 4},
    {"artist_id", pdbrow::track::ARTIST_ID, 4},
    {"disc_number", pdbrow::track::DISC_NUMBER, 2},
    {"play_count", pdbrow::track::PLAY_COUNT, 2},
    {"year", pdbrow::track::YEAR, 2},
    {"sample_depth", pdbrow::track::SAMPLE_DEPTH, 2},
    {"duration", pdbrow::track::DURATION, 2},
    {"color_id", pdbrow::track::COLOR_ID, 1},
    {"rating", pdbrow::track::RATING, 1},
}};

// File type of a track row by lower-case extension; any other extension is 1 (MP3).
inline constexpr std::array<std::pair<std::string_view, std::uint16_t>, 5> FILE_TYPE_CODES{
    {{".mp3", 1}, {".m4a", 4}, {".wav", 11}, {".aiff", 12}, {".aif", 12}}};

std::uint16_t file_type_code(std::string_view file_path);

// Row-index bytes of a page with n slots.
constexpr std::uint32_t _dir_bytes(std::uint32_t n) {
    return dir_bytes(n);
}

// The optional values of add_track. Numbers are range-checked against their field widths.
struct NewTrack {
    std::optional<std::string> file_name;  // default: the path after its last "/"
    std::optional<std::string> artist;     // names: find or create; none gives id 0
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::string> key;
    std::optional<std::string> label;
    std::string comment;
    std::string mix_name;
    std::string release_date;
    std::string analyze_path;
    std::optional<std::string> date_added;  // default: today, YYYY-MM-DD
    std::int64_t tempo = 0;                 // BPM x 100
    std::int64_t duration = 0;              // seconds
    std::int64_t year = 0;
    std::int64_t bitrate = 0;
    std::int64_t sample_rate = 44100;
    std::int64_t sample_depth = 16;
    std::int64_t file_size = 0;
    std::int64_t track_number = 0;
    std::int64_t disc_number = 0;
    std::int64_t play_count = 0;
    std::int64_t rating = 0;
    std::int64_t color_id = 0;
    std::int64_t artwork_id = 0;
};

class PdbEditor {
  public:
    // Parses the bytes at once: a damaged file is refused here with PdbError.
    explicit PdbEditor(std::string bytes);
    static PdbEditor from_file(const std::filesystem::path& path);

    // The edited file, finalised first.
    std::string to_bytes();
    // Writes to_bytes() under a temporary name and moves it into place.
    void save(const std::filesystem::path& path);

    // The parsed view of the current buffer; the reference lives until the next change.
    const Database& db();

    void set_track_field(std::uint32_t track_id, std::string_view field, std::int64_t value);

    std::uint32_t get_or_create_artist(std::string_view name);
    std::uint32_t get_or_create_album(std::string_view name, std::uint32_t artist_id = 0);
    std::uint32_t get_or_create_genre(std::string_view name);
    std::uint32_t get_or_create_label(std::string_view name);
    std::uint32_t get_or_create_key(std::string_view name);

    std::uint32_t add_track(std::string_view title, std::string_view file_path,
                            const NewTrack& values = {});
    std::uint32_t create_playlist(std::string_view name, std::uint32_t parent_id = 0,
                                  bool is_folder = false);
    void add_to_playlist(std::uint32_t playlist_id, std::uint32_t track_id,
                         std::optional<std::uint32_t> entry_index = std::nullopt);

  private:
    std::uint32_t _get_or_create(TableType table, std::string_view name,
                                 std::uint32_t album_artist);
    void _append_row(TableType table, Bytes row, std::uint32_t allocation,
                     std::optional<std::size_t> index_shift_at);
    std::uint32_t _allocate_page(std::uint32_t table);
    void _mark_table_touched(std::uint32_t table, std::uint32_t page);
    void _finalize();

    std::size_t dir_entry(std::uint32_t table) const;
    std::size_t page_at(std::uint32_t page) const { return std::size_t{page} * page_size_; }
    std::uint32_t slot_count(std::size_t po) const;

    std::string buf_;
    std::optional<Database> view_;
    std::uint32_t page_size_ = 0;
    std::uint32_t num_tables_ = 0;
    std::set<std::uint32_t> used_pages_;                 // page 0 and every chain page
    std::map<std::uint32_t, std::uint32_t> prev_slots_;  // per touched page
    std::map<std::uint32_t, std::uint32_t> append_counts_;
    std::map<std::uint32_t, std::uint32_t> new_generation_;  // per touched table
    std::map<std::uint32_t, std::set<std::uint32_t>> touched_pages_;
    bool structural_ = false;
    std::optional<std::uint32_t> final_sequence_;
};

}  // namespace djcore::pioneerdb::rbpdb
