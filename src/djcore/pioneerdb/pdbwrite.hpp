#pragma once
// Writer of the device database container: DeviceSQL strings, packed row counts, data and
// index pages, pagination of a table, and a whole-file layout that takes rekordbox's fixed
// tables from a template. Row bytes come from pdb_rows.hpp. Byte layouts are little-endian
// throughout.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "djcore/pioneerdb/devicesql.hpp"
#include "djcore/pioneerdb/le_bytes.hpp"
#include "djcore/pioneerdb/pdb_error.hpp"
#include "djcore/pioneerdb/pdb_format.hpp"
#include "djcore/pioneerdb/pdb_rows.hpp"

namespace djcore::pioneerdb::pdbwrite {

using pioneerdb::sql_string;

// (num_row_offsets & 0x1FFF) | ((num_rows & 0x7FF) << 13), as three little-endian bytes.
std::array<std::uint8_t, 3> pack_counts(std::uint32_t num_row_offsets, std::uint32_t num_rows);

struct PageOptions {
    std::uint32_t sequence = 1;
    std::uint8_t flags = FLAGS_DATA;
    std::optional<std::uint16_t> tx_count;  // default: the row count, 0x1FFF without rows
    std::optional<std::uint16_t> tx_index;  // default: 0, 0x1FFF without rows
    std::array<std::uint16_t, 2> tail_unknown{0, 0};
};

struct BuiltPage {
    Bytes page;               // PAGE bytes
    std::uint16_t used_size;  // heap bytes in use
};

// One data page holding `rows` in order. Throws PdbError "pagina vol" when they do not fit,
// and refuses more than 1792 rows.
BuiltPage build_page(std::uint32_t page_index, std::uint32_t table_type,
                     const std::vector<Bytes>& rows, std::uint32_t next_page,
                     const PageOptions& options = {});

// The minimal index page: the index-page header and nothing after it.
Bytes index_page(std::uint32_t page_index, std::uint32_t table_type, std::uint32_t next_page,
                 std::uint32_t sequence = 1);

// The index page as rekordbox writes it. `data_page` 0 means the table has no data page.
Bytes _index_page(std::uint32_t page_index, std::uint32_t table_type, std::uint32_t data_page,
                  std::uint32_t sequence = 1, std::uint16_t counter = 0);

// Input of row_track. The optional-without-default members are required: a record that lacks
// one is refused.
struct TrackRecord {
    std::optional<std::uint32_t> id;
    std::optional<std::string> title;
    std::optional<std::uint32_t> artist_id;
    std::optional<double> tempo;     // BPM x 100
    std::optional<double> duration;  // seconds
    std::optional<std::string> file_path;
    std::optional<std::string> filename;
    std::optional<std::string> analyze_path;
    std::optional<std::uint64_t> content_id;  // masked to 32 bits

    std::uint32_t artwork_id = 0;
    std::uint32_t key_id = 0;
    std::uint32_t sample_rate = 44100;
    std::uint32_t bitrate = 320;
    std::uint32_t file_size = 0;
    std::uint32_t track_number = 0;
    std::uint32_t year = 0;
    std::uint32_t sample_depth = 16;
    std::uint32_t color_id = 0;
    std::uint32_t rating = 0;
    std::string date_added = "2026-01-01";
    std::optional<std::string> analyze_date;  // default: date_added
    std::string release_date;
    std::string mix_name;
    std::string comment;
    std::int64_t us3 = 3;
    std::string us4;
};

// The track row of `track` in the fresh style. Throws PdbError for a missing required key or a
// value wider than its field.
Bytes row_track(const TrackRecord& track, std::uint16_t index_shift = 0);

// Hands out the next free page index on each call.
using Allocator = std::function<std::uint32_t()>;

struct Paginated {
    std::vector<std::pair<std::uint32_t, Bytes>> pages;
    std::uint32_t empty_candidate = 0;
};

// Lays `rows` of an export.pdb table out on pages from `first_index` on, taking further pages
// from `alloc`; the last page points at one more page from `alloc`, the empty candidate.
Paginated _paginate(const std::vector<Bytes>& rows, std::uint32_t table_type,
                    std::uint32_t first_index, const Allocator& alloc);

using TableRows = std::map<std::uint32_t, std::vector<Bytes>>;

// The whole export.pdb: 20 tables, fixed tables copied from `template_bytes` when `tables`
// has no entry for them.
Bytes write_pdb(const TableRows& tables, std::optional<std::string_view> template_bytes = {},
                std::uint32_t sequence = 1);

// The whole exportExt.pdb: the same container with its 9 tables, laid out like write_pdb
// without a template.
Bytes write_ext_pdb(const TableRows& tables, std::uint32_t sequence = 1);

}  // namespace djcore::pioneerdb::pdbwrite
