// Whole-file layout: tables paginated in the order of their rows, page numbers handed out by
// one counter, rekordbox's fixed tables copied from a template.

#include <fmt/format.h>

#include "djcore/pioneerdb/pdbwrite.hpp"

namespace djcore::pioneerdb::pdbwrite {

namespace {

// One 16-byte directory record, written at offsets 0, 4, 8 and 12 in this order.
struct DirEntry {
    std::uint32_t type, empty_candidate, first_page, last_page;
};

// Packs rows into a chain of pages starting at first_index and asks alloc for every further page.
// count holds the heap plus row-index bytes used so far, measured against the 4056 bytes behind
// the header.
Paginated paginate(const std::vector<Bytes>& rows, std::uint32_t table_type,
                   std::uint32_t first_index, const Allocator& alloc, bool set_index_shift) {
    Paginated out;
    std::uint32_t current = first_index;
    std::vector<Bytes> on_page;
    std::size_t count = 0;
    // Builds the filled page with a next pointer to the newly allocated page, then continues on
    // that page.
    auto close_page = [&](std::uint32_t next) {
        out.pages.emplace_back(current, build_page(current, table_type, on_page, next).page);
        on_page.clear();
        count = 0;
        current = next;
    };
    for (const Bytes& row : rows) {
        const std::size_t padded = align4(row.size());
        std::size_t slot = on_page.size();
        // Each row costs its padded size, 2 slot bytes and 4 more when it opens a group of 16, as
        // dir_bytes counts. A 98-byte row in slot 0 needs 100+2+4 = 106.
        std::size_t need = padded + 2 + (slot % 16 == 0 ? 4 : 0);
        // Players read only 9 bits of the slot count, so a page never holds more than 511.
        if (!on_page.empty() && (count + need > PAGE - HDR || slot >= MAX_SLOTS)) {
            close_page(alloc());
            slot = 0;
            // A fresh page puts the row in slot 0, which always opens a group.
            need = padded + 6;
        }
        if (need > PAGE - HDR)
            throw PdbError(fmt::format(
                "pagina vol: a row of {} bytes does not fit in an empty page", row.size()));
        Bytes placed = row;
        // The shift is 32 per slot: slot 3 writes 96 into bytes 2-3.
        if (set_index_shift && placed.size() >= 4)
            put_u16(placed, 2, static_cast<std::uint16_t>(32 * slot));
        on_page.push_back(std::move(placed));
        count += need;
    }
    // One page past the chain is allocated as the empty candidate, and the last page points to it;
    // it is never built here.
    out.empty_candidate = alloc();
    out.pages.emplace_back(current,
                           build_page(current, table_type, on_page, out.empty_candidate).page);
    return out;
}

bool has_index_shift(std::uint32_t t) {
    const auto type = static_cast<TableType>(t);
    return type == TableType::TRACKS || type == TableType::ARTISTS || type == TableType::ALBUMS;
}

// Tables that lay_out takes from the template when the caller gives no rows for them.
bool copied_from_template(std::uint32_t t) {
    const auto type = static_cast<TableType>(t);
    return type == TableType::KEYS || type == TableType::COLORS || type == TableType::COLUMNS ||
           type == TableType::UNKNOWN_17 || type == TableType::UNKNOWN_18;
}

// The template's pages 2t+1 (index) and 2t+2 (its only data page), checked against its
// directory so that a template of another shape is refused rather than copied half.
std::pair<Bytes, Bytes> template_pages(std::string_view tmpl, std::uint32_t t) {
    // Table t's index page sits at 2t+1 and its first data page at 2t+2.
    const std::uint32_t index = 2 * t + 1, data = 2 * t + 2;
    const auto refuse = [&] {
        return PdbError(fmt::format(
            "template does not hold table {} as one index page at {} and one data page at {}", t,
            index, data));
    };
    if (tmpl.size() < file_off::DIRECTORY || get_u32(tmpl, file_off::PAGE_SIZE) != PAGE)
        throw refuse();
    const std::uint32_t num_tables = get_u32(tmpl, file_off::NUM_TABLES);
    bool found = false;
    for (std::uint32_t i = 0; i < num_tables; ++i) {
        const std::size_t at = file_off::DIRECTORY + file_off::DIR_ENTRY * i;
        // The scan stops at the first entry that would cross page 0 or the end of the template.
        if (at + file_off::DIR_ENTRY > PAGE || at + file_off::DIR_ENTRY > tmpl.size()) break;
        if (get_u32(tmpl, at) != t) continue;
        // The first entry of type t decides: only an index page at 2t+1 and a last page at 2t+2
        // are accepted.
        found = get_u32(tmpl, at + 8) == index && get_u32(tmpl, at + 12) == data;
        break;
    }
    if (!found || tmpl.size() < std::size_t{data + 1} * PAGE) throw refuse();
    Bytes index_bytes(tmpl.substr(std::size_t{index} * PAGE, PAGE));
    Bytes data_bytes(tmpl.substr(std::size_t{data} * PAGE, PAGE));
    // Both pages must carry type t, and the data page must not be flagged as having no rows.
    if (get_u32(index_bytes, page_off::TYPE) != t || get_u32(data_bytes, page_off::TYPE) != t ||
        (byte_at(data_bytes, page_off::FLAGS) & FLAG_NO_ROWS) != 0)
        throw refuse();
    return {std::move(index_bytes), std::move(data_bytes)};
}

Bytes lay_out(std::uint32_t num_tables, const TableRows& tables,
              std::optional<std::string_view> tmpl, std::uint32_t sequence,
              bool (*index_shift)(std::uint32_t), bool (*from_template)(std::uint32_t)) {
    // Pages 1 to 2*num_tables are reserved for the index and first data page of each table; every
    // later page comes from this counter in table order. With 20 tables it starts at 41, so a
    // track table of three pages uses 2, 41 and 42, and 43 becomes its empty candidate.
    std::uint32_t counter = 2 * num_tables + 1;
    const Allocator alloc = [&counter] { return counter++; };
    std::map<std::uint32_t, Bytes> pages;
    std::vector<DirEntry> directory;

    for (std::uint32_t t = 0; t < num_tables; ++t) {
        const std::uint32_t index = 2 * t + 1, data = 2 * t + 2;
        const auto it = tables.find(t);
        if (it != tables.end() && !it->second.empty()) {
            Paginated laid = paginate(it->second, t, data, alloc, index_shift(t));
            pages[index] = _index_page(index, t, data, sequence, 0);
            const std::uint32_t last = laid.pages.back().first;
            for (auto& [page_index, page] : laid.pages) pages[page_index] = std::move(page);
            directory.push_back({t, laid.empty_candidate, index, last});
        } else if (it == tables.end() && tmpl && from_template(t)) {
            auto [index_bytes, data_bytes] = template_pages(*tmpl, t);
            const std::uint32_t candidate = alloc();
            put_u32(data_bytes, page_off::NEXT, candidate);
            pages[index] = std::move(index_bytes);
            pages[data] = std::move(data_bytes);
            directory.push_back({t, candidate, index, data});
        } else {
            // A table without rows gets only an index page whose next is its reserved data page,
            // which is left zero and serves as the empty candidate.
            Bytes page = _index_page(index, t, 0, 1);
            put_u32(page, page_off::NEXT, data);
            pages[index] = std::move(page);
            directory.push_back({t, data, index, index});
        }
    }

    // The counter now equals the page count. Pages that are never built stay zero, including every
    // empty candidate from a table with rows or template pages, and the reserved data page of an
    // empty table.
    Bytes file(std::size_t{counter} * PAGE, '\0');
    put_u32(file, 0, 0);
    put_u32(file, file_off::PAGE_SIZE, PAGE);
    put_u32(file, file_off::NUM_TABLES, num_tables);
    put_u32(file, file_off::NEXT_UNUSED, counter);
    put_u32(file, file_off::UNKNOWN, 1);
    put_u32(file, file_off::SEQUENCE, sequence);
    put_u32(file, 24, 0);
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const std::size_t at = file_off::DIRECTORY + file_off::DIR_ENTRY * i;
        put_u32(file, at, directory[i].type);
        put_u32(file, at + 4, directory[i].empty_candidate);
        put_u32(file, at + 8, directory[i].first_page);
        put_u32(file, at + 12, directory[i].last_page);
    }
    // Each page is expected to be PAGE bytes and lands at page_index * PAGE.
    for (const auto& [page_index, page] : pages)
        file.replace(std::size_t{page_index} * PAGE, PAGE, page);
    return file;
}

// In exportExt.pdb only the tag rows carry an index shift.
bool ext_index_shift(std::uint32_t t) {
    return t == to_u32(ExtTableType::TAGS);
}
bool never(std::uint32_t) {
    return false;
}

}  // namespace

// Chooses the index shift from the export.pdb table type.
Paginated _paginate(const std::vector<Bytes>& rows, std::uint32_t table_type,
                    std::uint32_t first_index, const Allocator& alloc) {
    return paginate(rows, table_type, first_index, alloc, has_index_shift(table_type));
}

Bytes write_pdb(const TableRows& tables, std::optional<std::string_view> template_bytes,
                std::uint32_t sequence) {
    return lay_out(NUM_TABLES, tables, template_bytes, sequence, has_index_shift,
                   copied_from_template);
}

// Takes nothing from a template.
Bytes write_ext_pdb(const TableRows& tables, std::uint32_t sequence) {
    return lay_out(NUM_EXT_TABLES, tables, std::nullopt, sequence, ext_index_shift, never);
}

}  // namespace djcore::pioneerdb::pdbwrite
