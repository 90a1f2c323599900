// Pages of the device database: data pages with their heap and row index, and index pages;
// and the writer's track input turned into a track row.

#include "djcore/pioneerdb/pdbwrite.hpp"

#include <fmt/format.h>

#include <cmath>

#include "djcore/common/rounding.hpp"

namespace djcore::pioneerdb::pdbwrite {

namespace {

// A page's row index holds at most 112 groups of 16 slots, 1792 rows, and build_page refuses more
// before it lays anything out.
constexpr std::size_t MAX_PAGE_ROWS = 16 * 112;

// Returns a reference to the stored value, or throws PdbError naming `key` when the optional is
// empty.
template <typename T>
const T& required(const std::optional<T>& value, std::string_view key) {
    if (!value) throw PdbError(fmt::format("track record lacks the required key '{}'", key));
    return *value;
}

// Fills the page-header fields that every page shares; the first 4 bytes and the 4 bytes at offset
// 20 are always written as zero.
void write_header(Bytes& page, std::uint32_t page_index, std::uint32_t table_type,
                  std::uint32_t next_page, std::uint32_t sequence) {
    put_u32(page, 0, 0);
    put_u32(page, page_off::INDEX, page_index);
    put_u32(page, page_off::TYPE, table_type);
    put_u32(page, page_off::NEXT, next_page);
    put_u32(page, page_off::SEQUENCE, sequence);
    put_u32(page, 20, 0);
}

// Stores the three bytes from pack_counts at COUNTS; in this file build_page passes both counts
// equal, and index pages pass both as zero.
void write_counts(Bytes& page, std::uint32_t num_row_offsets, std::uint32_t num_rows) {
    const auto packed = pack_counts(num_row_offsets, num_rows);
    for (std::size_t i = 0; i < 3; ++i) put_u8(page, page_off::COUNTS + i, packed[i]);
}

// Header of an index page, shared by both forms.
Bytes index_header(std::uint32_t page_index, std::uint32_t table_type, std::uint32_t next_page,
                   std::uint32_t sequence, std::uint16_t tail0, std::uint16_t tail1) {
    // Starts from an all-zero page, so every byte the header does not set, including the whole
    // body, reads as zero.
    Bytes page(PAGE, '\0');
    write_header(page, page_index, table_type, next_page, sequence);
    write_counts(page, 0, 0);
    // An index page has no heap: free and used are both 0, and both tx fields hold NO_TX, the same
    // value build_page uses for an empty data page.
    put_u8(page, page_off::FLAGS, FLAGS_INDEX);
    put_u16(page, page_off::FREE, 0);
    put_u16(page, page_off::USED, 0);
    put_u16(page, page_off::TX_COUNT, NO_TX);
    put_u16(page, page_off::TX_INDEX, NO_TX);
    put_u16(page, page_off::TAIL0, tail0);
    put_u16(page, page_off::TAIL1, tail1);
    return page;
}

}  // namespace

std::array<std::uint8_t, 3> pack_counts(std::uint32_t num_row_offsets, std::uint32_t num_rows) {
    // Row offsets fill bits 0-12 and rows fill bits 13-23; a value too wide for its field is
    // masked, not refused. For example, 3 and 3 give 3 | 3<<13 = 0x6003, stored as bytes 03 60 00.
    const std::uint32_t v = (num_row_offsets & 0x1FFF) | ((num_rows & 0x7FF) << 13);
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
            static_cast<std::uint8_t>((v >> 16) & 0xFF)};
}

BuiltPage build_page(std::uint32_t page_index, std::uint32_t table_type,
                     const std::vector<Bytes>& rows, std::uint32_t next_page,
                     const PageOptions& options) {
    const std::size_t n = rows.size();
    if (n > MAX_PAGE_ROWS)
        throw PdbError(
            fmt::format("pagina vol: {} rows exceed the {} slots of a page", n, MAX_PAGE_ROWS));

    Bytes heap;
    std::vector<std::uint16_t> offsets;
    offsets.reserve(n);
    for (const Bytes& row : rows) {
        if (heap.size() > 0xFFFF) break;  // refused just below as a full page
        // Each offset is where the row starts in the heap, and the heap is padded with zeros to a
        // multiple of 4 after every row, so a 10-byte row at 0 puts the next row at 12.
        offsets.push_back(static_cast<std::uint16_t>(heap.size()));
        heap += row;
        heap.resize(align4(heap.size()), '\0');
    }
    // The row index at the end of the page takes 2 bytes per row plus 4 bytes of masks per group
    // of 16; 17 rows make 2 groups, so 34 + 8 = 42 bytes.
    const std::size_t groups = (n + 15) / 16;
    const std::size_t index_bytes = 2 * n + 4 * groups;
    // Header, heap and row index must fit in PAGE together; whatever space is left between the
    // heap and the index is recorded as free.
    if (HDR + heap.size() + index_bytes > PAGE)
        throw PdbError(
            fmt::format("pagina vol: {} heap bytes and {} index bytes do not fit in a page",
                        heap.size(), index_bytes));
    const auto used = static_cast<std::uint16_t>(heap.size());
    const auto free = static_cast<std::uint16_t>(PAGE - HDR - used - index_bytes);

    Bytes page(PAGE, '\0');
    write_header(page, page_index, table_type, next_page, options.sequence);
    write_counts(page, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n));
    put_u8(page, page_off::FLAGS, options.flags);
    put_u16(page, page_off::FREE, free);
    put_u16(page, page_off::USED, used);
    // Unless the options set them, the tx count is the row count and the tx index is 0; on a page
    // with no rows both become NO_TX.
    put_u16(page, page_off::TX_COUNT,
            options.tx_count.value_or(n == 0 ? NO_TX : static_cast<std::uint16_t>(n)));
    put_u16(page, page_off::TX_INDEX, options.tx_index.value_or(n == 0 ? NO_TX : 0));
    put_u16(page, page_off::TAIL0, options.tail_unknown[0]);
    put_u16(page, page_off::TAIL1, options.tail_unknown[1]);
    // The heap goes right after the header, and the rest of the page stays zero except for the row
    // index written next.
    page.replace(HDR, heap.size(), heap);

    for (std::size_t g = 0; g < groups; ++g) {
        // Groups are laid out backwards from the end of the page: group g ends GROUP*g bytes
        // before it, its two mask words take its last 4 bytes, and slot i's offset lies 6 + 2i
        // bytes before that end.
        const std::size_t base = PAGE - GROUP * g;
        std::uint16_t mask = 0;
        // The inner bound stops the last group at the final row, so with 17 rows group 1 holds one
        // slot and its mask is 0x0001.
        for (std::size_t i = 0; i < 16 && 16 * g + i < n; ++i) {
            put_u16(page, base - 6 - 2 * i, offsets[16 * g + i]);
            mask = static_cast<std::uint16_t>(mask | (1u << i));
        }
        // Both mask words get the same value, which marks every written slot as present.
        put_u16(page, base - 4, mask);
        put_u16(page, base - 2, mask);
    }
    // The used size returned is the padded heap size.
    return {std::move(page), used};
}

Bytes index_page(std::uint32_t page_index, std::uint32_t table_type, std::uint32_t next_page,
                 std::uint32_t sequence) {
    // Both tail fields are 0 and there is no body, only the header.
    return index_header(page_index, table_type, next_page, sequence, 0, 0);
}

Bytes _index_page(std::uint32_t page_index, std::uint32_t table_type, std::uint32_t data_page,
                  std::uint32_t sequence, std::uint16_t counter) {
    // TAIL0 holds the entry count and TAIL1 holds the caller's counter.
    Bytes page = index_header(page_index, table_type, data_page, sequence,
                              static_cast<std::uint16_t>(INDEX_ENTRIES), counter);
    put_u32(page, HDR + 0, page_index);
    // The body starts with the page's own index and its data page, with 0 turned into EMPTY_NEXT;
    // the header's next field still gets data_page as passed, even when it is 0.
    put_u32(page, HDR + 4, data_page == 0 ? EMPTY_NEXT : data_page);
    put_u32(page, HDR + 8, EMPTY_NEXT);
    put_u32(page, HDR + 12, 0);
    put_u16(page, HDR + 16, 0);
    put_u16(page, HDR + 18, NO_TX);
    // Each of the INDEX_ENTRIES 4-byte entries after the 20-byte prefix is filled with
    // EMPTY_INDEX_ENTRY.
    for (std::uint32_t i = 0; i < INDEX_ENTRIES; ++i)
        put_u32(page, HDR + 20 + 4 * i, EMPTY_INDEX_ENTRY);
    return page;
}

Bytes row_track(const TrackRecord& t, std::uint16_t index_shift) {
    namespace tr = pdbrow::track;
    pdbrow::TrackRow row;
    row.index_shift = index_shift;
    // Required keys are checked in this order, so a record missing several names the first.
    row.id = required(t.id, "id");
    row.strings[tr::S_TITLE] = required(t.title, "title");
    row.artist_id = required(t.artist_id, "artist_id");
    const double tempo = required(t.tempo, "tempo");
    const double duration = required(t.duration, "duration");
    row.strings[tr::S_FILE_PATH] = required(t.file_path, "file_path");
    row.strings[tr::S_FILENAME] = required(t.filename, "filename");
    row.strings[tr::S_ANALYZE_PATH] = required(t.analyze_path, "analyze_path");
    row.content_id = static_cast<std::uint32_t>(required(t.content_id, "content_id") & 0xFFFFFFFFu);

    // Rounds half to even, then checks that the value fits in 4 bytes; duration below is truncated
    // instead, so 215.9 seconds becomes 215.
    row.tempo = checked_uint("tempo", static_cast<long double>(round_half_even(tempo)), 4);
    row.duration = static_cast<std::uint16_t>(checked_uint("duration", std::trunc(duration), 2));
    row.sample_rate = t.sample_rate;
    row.file_size = t.file_size;
    row.artwork_id = t.artwork_id;
    row.key_id = t.key_id;
    row.bitrate = t.bitrate;
    row.track_number = t.track_number;
    row.year = static_cast<std::uint16_t>(checked_uint("year", t.year, 2));
    row.sample_depth = static_cast<std::uint16_t>(checked_uint("sample_depth", t.sample_depth, 2));
    row.color_id = static_cast<std::uint8_t>(checked_uint("color_id", t.color_id, 1));
    row.rating = static_cast<std::uint8_t>(checked_uint("rating", t.rating, 1));

    // These fixed texts are set whatever the record holds; the other strings come from the record,
    // with the analyze date falling back to date_added.
    row.strings[tr::S_UNKNOWN_2] = "2";
    row.strings[tr::S_UNKNOWN_3] = std::to_string(t.us3);
    row.strings[tr::S_UNKNOWN_4] = t.us4;
    row.strings[tr::S_KUVO_PUBLIC] = "ON";
    row.strings[tr::S_AUTOLOAD_HOTCUES] = "ON";
    row.strings[tr::S_DATE_ADDED] = t.date_added;
    row.strings[tr::S_RELEASE_DATE] = t.release_date;
    row.strings[tr::S_MIX_NAME] = t.mix_name;
    row.strings[tr::S_ANALYZE_DATE] = t.analyze_date ? *t.analyze_date : t.date_added;
    row.strings[tr::S_COMMENT] = t.comment;
    // Strings not assigned above keep TrackRow's default values when the row is encoded.
    return pdbrow::encode(row);
}

}  // namespace djcore::pioneerdb::pdbwrite
