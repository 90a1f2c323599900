// The editor's page mechanics: appending a row, taking a new page from the empty candidate,
// and stamping generations and the file sequence on save.

#include "djcore/pioneerdb/rbpdb/edit.hpp"

#include <fmt/format.h>

#include <bit>

#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/rbpdb/checked.hpp"

namespace djcore::pioneerdb::rbpdb {

namespace {

// A new page may lie past the end of the file (rekordbox reserves candidates there), but not
// further than the directory could have reserved; anything beyond is a damaged header.
constexpr std::uint32_t CANDIDATE_SLACK_PAGES = 16;

}  // namespace

// Parses the buffer once to learn the page size, the table count and every page each table
// reaches; page 0 is added by hand so it is never accepted as a new page.
PdbEditor::PdbEditor(std::string bytes) : buf_(std::move(bytes)) {
    view_.emplace(Database::from_bytes(buf_));
    page_size_ = view_->page_size();
    num_tables_ = static_cast<std::uint32_t>(view_->tables().size());
    used_pages_.insert(0);
    for (const Table& t : view_->tables())
        for (std::uint32_t p : view_->pages(t.type)) used_pages_.insert(p);
}

PdbEditor PdbEditor::from_file(const std::filesystem::path& path) {
    return PdbEditor(read_file(path));
}

// view_ is reset after each edit, so the first call to db() after an edit parses the edited buffer
// again.
const Database& PdbEditor::db() {
    if (!view_) view_.emplace(Database::from_bytes(buf_));
    return *view_;
}

std::string PdbEditor::to_bytes() {
    // Finalizing on every call gives the same result: generations are fixed when a table is first
    // touched and the file sequence is cached, so two calls return the same bytes.
    _finalize();
    return buf_;
}

void PdbEditor::save(const std::filesystem::path& path) {
    // Writes exactly what to_bytes returns, so saving also stamps the generations and the
    // sequence.
    write_file_atomic(path, to_bytes());
}

std::size_t PdbEditor::dir_entry(std::uint32_t table) const {
    // Searches the directory entries one by one; within an entry this code reads the table type at
    // +0, the empty candidate at +4, the first page at +8 and the last page at +12.
    for (std::uint32_t i = 0; i < num_tables_; ++i) {
        const std::size_t at = file_off::DIRECTORY + file_off::DIR_ENTRY * i;
        if (get_u32(buf_, at) == table) return at;
    }
    throw PdbError(fmt::format("table {} is not in the file's directory", table));
}

std::uint32_t PdbEditor::slot_count(std::size_t po) const {
    // The slot count has 9 bits: the COUNTS byte, plus bit 0 of the next byte counted as 256.
    // These are the low 9 bits of the pack_counts layout, so 300 slots are stored as 44 with that
    // bit set and read back as 44 + 256.
    return byte_at(buf_, po + page_off::COUNTS) +
           256u * (byte_at(buf_, po + page_off::COUNTS + 1) & 1u);
}

void PdbEditor::_append_row(TableType type, Bytes row, std::uint32_t allocation,
                            std::optional<std::size_t> index_shift_at) {
    const std::uint32_t table = to_u32(type);
    // This is the largest row that fits on an empty page next to a one-slot row index: 2 bytes of
    // offset and 4 bytes of masks.
    const std::uint32_t max = page_size_ - HDR - 6;
    if (allocation > max)
        throw PdbError(fmt::format("row allocation {} exceeds page capacity {}", allocation, max));
    if (row.size() > allocation)
        throw PdbError(
            fmt::format("row of {} bytes exceeds its allocation {}", row.size(), allocation));

    std::uint32_t page = get_u32(buf_, dir_entry(table) + 12);
    // A last page whose flags include FLAG_NO_ROWS cannot take rows, so the first row added to
    // such a table gets a fresh page.
    if (byte_at(buf_, page_at(page) + page_off::FLAGS) & FLAG_NO_ROWS) page = _allocate_page(table);
    std::uint32_t n = slot_count(page_at(page));
    std::uint32_t used = get_u16(buf_, page_at(page) + page_off::USED);
    // The sum is computed in 64 bits so a large allocation cannot wrap; when the row plus an index
    // grown by one slot would overflow the page, the row goes on a new empty page.
    if (std::uint64_t{HDR} + used + allocation + dir_bytes(n + 1) > page_size_) {
        page = _allocate_page(table);
        n = 0;
        used = 0;
    }
    if (n + 1 > MAX_SLOTS) throw PdbError("slot count encoding caps at 511 per page");
    const std::size_t po = page_at(page);

    // On the first append to a page since the editor opened, its slot count is saved for TX_INDEX
    // and the second mask word of every existing group is cleared, so from then on that word only
    // marks rows appended by this editor.
    if (!prev_slots_.contains(page)) {
        prev_slots_[page] = n;
        append_counts_[page] = 0;
        for (std::uint32_t g = 0; g < (n + 15) / 16; ++g)
            put_u16(buf_, po + page_size_ - GROUP * g - 2, 0);
    }
    _mark_table_touched(table, page);

    const std::uint32_t g = n / 16, b = n % 16;
    const std::size_t base = po + page_size_ - GROUP * g;
    // A row that opens a new group starts both of its mask words from zero instead of from
    // whatever bytes were already there.
    if (b == 0) {
        put_u16(buf_, base - 4, 0);
        put_u16(buf_, base - 2, 0);
    }
    // The index shift written into the row is 32 times its slot, so slot 5 gives 160; it is
    // written before the padding, so index_shift_at must lie inside the row as given.
    if (index_shift_at) put_u16(row, *index_shift_at, static_cast<std::uint16_t>(32 * n));
    row.resize(allocation, '\0');
    // The row is padded to exactly `allocation` bytes and written at the end of the heap, so used
    // grows by the allocation, not by the row's own size.
    buf_.replace(po + HDR + used, allocation, row);
    put_u16(buf_, base - 6 - 2 * b, static_cast<std::uint16_t>(used));
    put_u16(buf_, base - 4, static_cast<std::uint16_t>(get_u16(buf_, base - 4) | (1u << b)));
    put_u16(buf_, base - 2, static_cast<std::uint16_t>(get_u16(buf_, base - 2) | (1u << b)));

    const std::uint32_t appended = ++append_counts_[page];
    const std::uint32_t slots = n + 1;
    std::uint32_t present = 0;
    // Counts present rows from the first mask word, ignoring bits beyond the slot count: with 17
    // slots, all 16 bits of the first group count but only bit 0 of the second.
    for (std::uint32_t gg = 0; gg < (slots + 15) / 16; ++gg) {
        const std::uint32_t in_group = gg + 1 < (slots + 15) / 16 ? 16 : (slots - 1) % 16 + 1;
        const std::uint32_t mask =
            get_u16(buf_, po + page_size_ - GROUP * gg - 4) & ((1u << in_group) - 1);
        present += static_cast<std::uint32_t>(std::popcount(mask));
    }
    put_u8(buf_, po + page_off::COUNTS, static_cast<std::uint8_t>(slots & 0xFF));
    // The present count goes in bit 5 and above of this word, which is bit 13 of the packed
    // counts, and bit 0 holds the ninth bit of the slot count.
    put_u16(buf_, po + page_off::COUNTS + 1,
            static_cast<std::uint16_t>(present * 32 | (slots > 255 ? 1 : 0)));
    used += allocation;
    put_u16(buf_, po + page_off::USED, static_cast<std::uint16_t>(used));
    put_u16(buf_, po + page_off::FREE,
            static_cast<std::uint16_t>(page_size_ - HDR - used - dir_bytes(slots)));
    // TX_COUNT holds how many rows this editor appended to the page, and TX_INDEX holds the slot
    // count the page had before.
    put_u16(buf_, po + page_off::TX_COUNT, static_cast<std::uint16_t>(appended));
    put_u16(buf_, po + page_off::TX_INDEX, static_cast<std::uint16_t>(prev_slots_[page]));
    // Drops the parsed view so that db() parses the changed bytes again.
    view_.reset();
}

std::uint32_t PdbEditor::_allocate_page(std::uint32_t table) {
    const std::size_t entry = dir_entry(table);
    // The table's empty candidate becomes the new page; a candidate of 0, or one already in use,
    // is refused as a damaged header.
    const std::uint32_t page = get_u32(buf_, entry + 4);
    const std::uint32_t next_unused = get_u32(buf_, file_off::NEXT_UNUSED);
    if (page == 0 || used_pages_.contains(page))
        throw PdbError(
            fmt::format("empty candidate page {} of table {} is already in use", page, table));
    const std::uint64_t end = (std::uint64_t{page} + 1) * page_size_;
    // The candidate may lie past the end of the file by at most the table count plus
    // CANDIDATE_SLACK_PAGES pages; with 4096-byte pages, a 10-page file and 20 tables, page 45 is
    // accepted and page 46 refused.
    if (end > buf_.size() + std::uint64_t{num_tables_ + CANDIDATE_SLACK_PAGES} * page_size_)
        throw PdbError(fmt::format(
            "empty candidate page {} of table {} lies far past the end of the file", page, table));
    if (buf_.size() < end) buf_.resize(end, '\0');

    const std::size_t po = page_at(page);
    // The whole page is zeroed, so no earlier bytes in that area remain under the new header.
    buf_.replace(po, page_size_, page_size_, '\0');
    put_u32(buf_, po + page_off::INDEX, page);
    put_u32(buf_, po + page_off::TYPE, table);
    // The new page points at the next unused page, which becomes the table's new empty candidate
    // below, so the chain from the last page still reaches the candidate.
    put_u32(buf_, po + page_off::NEXT, next_unused);
    put_u8(buf_, po + page_off::FLAGS, FLAGS_DATA);
    put_u16(buf_, po + page_off::FREE, static_cast<std::uint16_t>(page_size_ - HDR));

    const std::uint32_t previous = get_u32(buf_, entry + 12);
    const std::size_t prev_po = page_at(previous);
    put_u32(buf_, entry + 12, page);
    put_u32(buf_, entry + 4, next_unused);
    // Advancing the file's next-unused counter stops a later allocation by any table from getting
    // the same page.
    put_u32(buf_, file_off::NEXT_UNUSED, next_unused + 1);
    // The previous last page already points at the candidate in a sound file; writing it
    // again keeps the chain whole even where it did not.
    put_u32(buf_, prev_po + page_off::NEXT, page);
    // A previous page with FLAG_NO_ROWS set keeps its first data page at HDR+4, where the index
    // page written by _index_page puts EMPTY_NEXT when there is no data page; that field is
    // pointed at the new page only while it still holds this marker.
    if ((byte_at(buf_, prev_po + page_off::FLAGS) & FLAG_NO_ROWS) &&
        get_u32(buf_, prev_po + HDR + 4) == EMPTY_NEXT)
        put_u32(buf_, prev_po + HDR + 4, page);

    used_pages_.insert(page);
    // A freshly allocated page had no slots before the edit, so its TX_INDEX will be 0.
    prev_slots_[page] = 0;
    append_counts_[page] = 0;
    _mark_table_touched(table, page);
    view_.reset();
    return page;
}

void PdbEditor::_mark_table_touched(std::uint32_t table, std::uint32_t page) {
    // The generation is computed once per table, on its first touch, by walking the chain from the
    // first page to the last. The walk stops at a page seen before or one past the end of the
    // buffer, and adds 1 to the highest page sequence seen, so sequences 4, 7 and 5 give 8.
    if (!new_generation_.contains(table)) {
        const std::size_t entry = dir_entry(table);
        const std::uint32_t last = get_u32(buf_, entry + 12);
        std::uint32_t p = get_u32(buf_, entry + 8);
        std::uint32_t highest = 0;
        std::set<std::uint32_t> visited;
        while (visited.insert(p).second && page_at(p) + page_size_ <= buf_.size()) {
            highest = std::max(highest, get_u32(buf_, page_at(p) + page_off::SEQUENCE));
            if (p == last) break;
            p = get_u32(buf_, page_at(p) + page_off::NEXT);
        }
        new_generation_[table] = highest + 1;
    }
    touched_pages_[table].insert(page);
    // Touching any table makes finalizing increase the file sequence.
    structural_ = true;
}

void PdbEditor::_finalize() {
    // Every page touched in a table gets that table's new generation, including pages allocated
    // during the edit.
    for (const auto& [table, pages] : touched_pages_)
        for (std::uint32_t p : pages)
            put_u32(buf_, page_at(p) + page_off::SEQUENCE, new_generation_[table]);
    if (structural_) {
        // The file sequence is read and increased only once, so finalizing again writes the same
        // value.
        if (!final_sequence_) final_sequence_ = get_u32(buf_, file_off::SEQUENCE) + 1;
        put_u32(buf_, file_off::SEQUENCE, *final_sequence_);
    }
}

}  // namespace djcore::pioneerdb::rbpdb
