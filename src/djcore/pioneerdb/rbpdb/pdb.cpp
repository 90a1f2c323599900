// Walking the container: directory, page chains, present rows.

#include "djcore/pioneerdb/rbpdb/pdb.hpp"

#include <fmt/format.h>

#include <set>

#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/rbpdb/checked.hpp"

namespace djcore::pioneerdb::rbpdb {

namespace {

// Smallest page on which every row-index slot (32 groups) lies behind the header.
constexpr std::uint32_t MIN_PAGE_SIZE = HDR + GROUP * 32;
// Larger pages are refused, as are pages too small to hold every row-index group behind the
// header.
constexpr std::uint32_t MAX_PAGE_SIZE = 1u << 16;

// Static empties that rows(), row_locations() and pages() return by reference for a type the
// directory does not list.
const std::vector<Row> NO_ROWS;
const std::vector<std::size_t> NO_LOCATIONS;
const std::vector<std::uint32_t> NO_PAGES;

}  // namespace

// Checks run in order: header length, page size range, the directory fitting in the file, no
// repeated table type. Only then is each table's chain walked, so any failure throws before an
// object exists.
PdbFile::PdbFile(std::string bytes, const ParserMap& parsers) : bytes_(std::move(bytes)) {
    const std::string_view f = bytes_;
    if (f.size() < file_off::DIRECTORY)
        throw PdbError(
            fmt::format("file of {} bytes is too short for a database header", f.size()));
    page_size_ = detail::u32(f, file_off::PAGE_SIZE);
    if (page_size_ < MIN_PAGE_SIZE || page_size_ > MAX_PAGE_SIZE)
        throw PdbError(fmt::format("unusable page size {}", page_size_));
    const std::uint32_t num_tables = detail::u32(f, file_off::NUM_TABLES);
    // The product is taken in size_t so a large count cannot wrap, and the subtraction cannot
    // underflow because the length was checked above.
    if (std::size_t{num_tables} * file_off::DIR_ENTRY > f.size() - file_off::DIRECTORY)
        throw PdbError(
            fmt::format("table directory of {} entries runs past the end of the file", num_tables));
    std::set<std::uint32_t> seen_types;
    for (std::uint32_t i = 0; i < num_tables; ++i) {
        const std::size_t at = file_off::DIRECTORY + file_off::DIR_ENTRY * i;
        Table t{detail::u32(f, at), detail::u32(f, at + 4), detail::u32(f, at + 8),
                detail::u32(f, at + 12)};
        // Rows are kept in maps keyed by type, so a repeated type would merge two tables.
        if (!seen_types.insert(t.type).second)
            throw PdbError(fmt::format("table type {} is listed twice in the directory", t.type));
        tables_.push_back(t);
    }
    for (const Table& t : tables_) parse_table(t, parsers);
}

// Follows the chain from first_page through each page's NEXT link until last_page. A page seen
// twice, or one that ends past the file, is refused.
void PdbFile::parse_table(const Table& table, const ParserMap& parsers) {
    const std::string_view f = bytes_;
    const auto parser = parsers.find(table.type);
    auto& rows = rows_[table.type];
    auto& locations = locations_[table.type];
    auto& chain = pages_[table.type];
    std::set<std::uint32_t> visited;
    std::uint32_t p = table.first_page;
    while (true) {
        if (!visited.insert(p).second)
            throw PdbError(
                fmt::format("page chain of table {} comes back to page {}", table.type, p));
        // Computed in 64 bits so a large page number cannot wrap the offset.
        const std::uint64_t page_at = std::uint64_t{p} * page_size_;
        if (page_at + page_size_ > f.size())
            throw PdbError(
                fmt::format("page {} of table {} lies past the end of the file", p, table.type));
        chain.push_back(p);
        const auto po = static_cast<std::size_t>(page_at);
        const bool no_rows = (detail::u8(f, po + page_off::FLAGS) & FLAG_NO_ROWS) != 0;
        // The slot count has 9 bits: the COUNTS byte plus bit 0 of the next byte, so bytes 0x05,
        // 0x01 give 261. A page flagged as having no rows counts 0.
        const std::uint32_t n = no_rows
                                    ? 0
                                    : detail::u8(f, po + page_off::COUNTS) +
                                          256u * (detail::u8(f, po + page_off::COUNTS + 1) & 1u);
        // Slots come in groups of 16, stored backwards from the page end: each group has a 16-bit
        // present mask 4 bytes before its base, with 2-byte row offsets below that. With n = 20
        // there are 2 groups, and the second holds (20 - 1) % 16 + 1 = 4 slots.
        const std::uint32_t groups = (n + 15) / 16;
        for (std::uint32_t g = 0; g < groups; ++g) {
            const std::size_t base = po + page_size_ - GROUP * g;
            const std::uint16_t present = detail::u16(f, base - 4);
            const std::uint32_t slots = g + 1 < groups ? 16 : (n - 1) % 16 + 1;
            for (std::uint32_t i = 0; i < slots; ++i) {
                // A cleared bit marks a deleted slot, so rows and locations skip it and their
                // indices are not slot numbers.
                if (!(present & (1u << i))) continue;
                // Stored offsets count from the end of the page header.
                const std::size_t row_in_page = HDR + detail::u16(f, base - 6 - 2 * i);
                const std::size_t row_at = po + row_in_page;
                if (row_at >= f.size())
                    throw PdbError(
                        fmt::format("row at offset {:#x} lies past the end of the file", row_at));
                if (parser != parsers.end())
                    rows.push_back(parser->second(f, row_at));
                else
                    rows.push_back(UnknownRow{p, static_cast<std::uint32_t>(row_in_page)});
                locations.push_back(row_at);
            }
        }
        // The walk stops at last_page without reading its NEXT link.
        if (p == table.last_page) break;
        p = detail::u32(f, po + page_off::NEXT);
    }
}

const std::vector<Row>& PdbFile::rows(std::uint32_t type) const {
    const auto it = rows_.find(type);
    return it == rows_.end() ? NO_ROWS : it->second;
}

const std::vector<std::size_t>& PdbFile::row_locations(std::uint32_t type) const {
    const auto it = locations_.find(type);
    return it == locations_.end() ? NO_LOCATIONS : it->second;
}

const std::vector<std::uint32_t>& PdbFile::pages(std::uint32_t type) const {
    const auto it = pages_.find(type);
    return it == pages_.end() ? NO_PAGES : it->second;
}

// Returns the first match, the only one, since the constructor refuses repeated types.
const Table* PdbFile::table(std::uint32_t type) const {
    for (const Table& t : tables_)
        if (t.type == type) return &t;
    return nullptr;
}

Database::Database(std::string bytes) : PdbFile(std::move(bytes), parsers()) {}
Database Database::from_bytes(std::string bytes) {
    return Database(std::move(bytes));
}
Database Database::from_file(const std::filesystem::path& path) {
    return Database(read_file(path));
}

ExtDatabase::ExtDatabase(std::string bytes) : PdbFile(std::move(bytes), parsers()) {}
ExtDatabase ExtDatabase::from_bytes(std::string bytes) {
    return ExtDatabase(std::move(bytes));
}
ExtDatabase ExtDatabase::from_file(const std::filesystem::path& path) {
    return ExtDatabase(read_file(path));
}

}  // namespace djcore::pioneerdb::rbpdb
