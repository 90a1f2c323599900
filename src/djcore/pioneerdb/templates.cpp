/*
 * Builds the three template databases from constant row tables rather than from any input file.
 * fixed_tables encodes the colour, browse-column, 17 and 18 rows into per-table row lists;
 * template_min_pdb adds the 24 key rows on top, and write_pdb or write_ext_pdb turns the lists
 * into pages. template_rb_ext_pdb derives the My Tag rows from tag_categories, giving each
 * category the id c+1 and each tag an FNV-1a id of "category/tag". write_templates builds all
 * three images and then writes each one into the given folder.
 */
#include "djcore/pioneerdb/templates.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/pdbwrite.hpp"

namespace djcore::pioneerdb {

namespace {

using namespace pdbwrite;

// Index i becomes colour row id i+1, so Pink is 1 and Purple is 8.
constexpr std::array<std::string_view, 8> COLOR_NAMES{"Pink",  "Red",  "Orange", "Yellow",
                                                      "Green", "Aqua", "Blue",   "Purple"};

// id is the column's row id, 1 to 27 here; kind is written as the second u16 of the row, and name
// is wrapped in the two marks by column_row.
struct ColumnFact {
    std::uint16_t id;
    std::uint16_t kind;
    std::string_view name;
};

// Browse columns of the players, in rekordbox's row order; the name is shown between the
// private-use marks U+FFFA and U+FFFB.
constexpr std::array<ColumnFact, 27> COLUMNS{{
    {1, 0x80, "GENRE"},
    {2, 0x81, "ARTIST"},
    {3, 0x82, "ALBUM"},
    {4, 0x83, "TRACK"},
    {5, 0x85, "BPM"},
    {6, 0x86, "RATING"},
    {7, 0x87, "YEAR"},
    {8, 0x88, "REMIXER"},
    {9, 0x89, "LABEL"},
    {10, 0x8A, "ORIGINAL ARTIST"},
    {11, 0x8B, "KEY"},
    {12, 0x8D, "CUE"},
    {13, 0x8E, "COLOR"},
    {14, 0x92, "TIME"},
    {15, 0x93, "BITRATE"},
    {16, 0x94, "FILE NAME"},
    {17, 0x84, "PLAYLIST"},
    {18, 0x98, "HOT CUE BANK"},
    {19, 0x95, "HISTORY"},
    {20, 0x91, "SEARCH"},
    {21, 0x96, "COMMENTS"},
    {22, 0x8C, "DATE ADDED"},
    {23, 0x97, "DJ PLAY COUNT"},
    {24, 0x90, "FOLDER"},
    {25, 0xA1, "DEFAULT"},
    {26, 0xA2, "ALPHABET"},
    {27, 0xAA, "MATCHING"},
}};

// Tables 17 and 18 hold four u16 values per row; their meaning is not known, the values are
// the ones rekordbox writes into every export.
using Quad = std::array<std::uint16_t, 4>;
// Rows are emitted in this array order, each as four u16 values, so every row is eight bytes.
constexpr std::array<Quad, 22> TABLE_17{{
    {1, 1, 0x0163, 0},   {5, 6, 0x0105, 0},    {6, 7, 0x0163, 0},   {7, 8, 0x0163, 0},
    {8, 9, 0x0163, 0},   {9, 10, 0x0163, 0},   {10, 11, 0x0163, 0}, {13, 15, 0x0163, 0},
    {14, 19, 0x0104, 0}, {15, 20, 0x0106, 0},  {16, 21, 0x0163, 0}, {18, 23, 0x0163, 0},
    {2, 2, 0x0002, 1},   {3, 3, 0x0003, 2},    {4, 4, 0x0001, 3},   {11, 12, 0x0063, 4},
    {17, 5, 0x0063, 5},  {19, 22, 0x0063, 6},  {20, 18, 0x0063, 7}, {27, 26, 0x0263, 8},
    {24, 17, 0x0063, 9}, {22, 27, 0x0063, 10},
}};
constexpr std::array<Quad, 17> TABLE_18{{
    {1, 6, 0x0001, 0},
    {21, 7, 0x0001, 0},
    {14, 8, 0x0001, 0},
    {8, 9, 0x0001, 0},
    {9, 10, 0x0001, 0},
    {10, 11, 0x0001, 0},
    {15, 13, 0x0001, 0},
    {13, 15, 0x0001, 0},
    {23, 16, 0x0001, 0},
    {22, 17, 0x0001, 0},
    {25, 0, 0x0100, 0},
    {26, 1, 0x0200, 0},
    {2, 2, 0x0300, 0},
    {3, 3, 0x0400, 0},
    {5, 4, 0x0500, 0},
    {6, 5, 0x0600, 0},
    {11, 12, 0x0700, 0},
}};

// Camelot 1A..12A, then 1B..12B, with sharps only.
constexpr std::array<std::string_view, 24> KEY_NAMES{
    "G#m", "D#m", "A#m", "Fm", "Cm", "Gm", "Dm", "Am", "Em", "Bm", "F#m", "C#m",
    "B",   "F#",  "C#",  "G#", "D#", "A#", "F",  "C",  "G",  "D",  "A",   "E"};

// The category name becomes a category row; each tag becomes a row whose category_id is that
// category's 1-based position.
struct TagCategory {
    std::string_view name;
    std::vector<std::string_view> tags;
};

// rekordbox's default My Tag categories; the fourth holds the comment tag.
const std::vector<TagCategory>& tag_categories() {
    // A function-local static is built once, on first call, and every caller shares the same
    // vector by reference.
    static const std::vector<TagCategory> cats{
        {"Genre",
         {"Acid House", "Deep House", "Techno", "Nu Disco", "Electro House", "Bass Music", "Trap"}},
        {"Components",
         {"Synth", "Vocal", "Beat", "Sub Bass", "Percussion", "Piano", "Dark", "Upper"}},
        {"Situation",
         {"Main Floor", "Second Floor", "Lounge", "Mid Night", "Morning", "Build up", "Peak Time",
          "Build down"}},
        {"Untitled Column", {"My Comment"}},
    };
    return cats;
}

// Tags carry a persistent 32-bit id; ours is a fixed hash of the category and tag name, so
// every template we make is the same.
std::uint32_t fnv1a(std::string_view text) {
    // Standard 32-bit FNV-1a: each byte is XORed in before multiplying by the prime, with
    // wraparound modulo 2^32; empty text returns the offset basis unchanged.
    std::uint32_t h = 2166136261u;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Layout: four zero bytes, the id as one byte, the id again as u16, a zero byte, then the name;
// the one-byte copy holds ids 1 to 8 without loss.
Bytes color_row(std::uint16_t id, std::string_view name) {
    Bytes row;
    append_u32(row, 0);
    append_u8(row, static_cast<std::uint8_t>(id));
    append_u16(row, id);
    append_u8(row, 0);
    row += sql_string(name);
    return row;
}

Bytes column_row(const ColumnFact& c) {
    Bytes row;
    append_u16(row, c.id);
    append_u16(row, c.kind);
    row += sql_string(std::string("\xEF\xBF\xBA") + std::string(c.name) + "\xEF\xBF\xBB");
    return row;
}

Bytes quad_row(const Quad& q) {
    Bytes row;
    for (std::uint16_t v : q) append_u16(row, v);
    return row;
}

// My Tag row: name at 31 and an empty second string after it, then 8 zero bytes past the
// 4-byte boundary, as rekordbox sizes them.
Bytes tag_row(std::uint32_t category_id, std::uint32_t position, std::uint32_t id, bool is_category,
              std::string_view name) {
    // The name is encoded first because its size fixes where the second string starts: with a
    // 5-byte encoding the offsets are 31 and 36.
    const Bytes s = sql_string(name);
    Bytes row;
    append_u16(row, 0x0680);
    append_u16(row, 0);  // index_shift, set by the page writer
    append_u32(row, 0);
    append_u32(row, 0);
    append_u32(row, category_id);
    append_u32(row, position);
    append_u32(row, id);
    row.append(3, '\0');
    append_u8(row, is_category ? 1 : 0);
    append_u8(row, 3);
    // The header so far is 31 bytes (two u16, five u32, three zero bytes and four u8), which is
    // why the name's offset is 31.
    append_u8(row, 31);
    append_u8(row, static_cast<std::uint8_t>(31 + s.size()));
    row += s;
    row += sql_string("");
    // Example: a 37-byte row rounds up to 40, then gets 8 zero bytes for 48 in all.
    row.resize(align4(row.size()) + 8, '\0');
    return row;
}

// The ext table 7 row: five empty strings behind their offsets and an id at 24.
Bytes ext_unknown7_row() {
    // Layout: u16 0x0700, zeros up to 24, the id at 24 to 27, the byte 3 at 28, five string
    // offsets 34 to 38 at 29 to 33, the strings from 34, then padding to 60 bytes.
    Bytes row;
    append_u16(row, 0x0700);
    row.resize(24, '\0');
    // A hash of a fixed text, so every ext template carries the same id.
    append_u32(row, fnv1a("korvel:exportExt:7"));
    append_u8(row, 3);
    for (std::uint8_t off = 34; off < 39; ++off) append_u8(row, off);
    for (int i = 0; i < 5; ++i) row += sql_string("");
    row.resize(60, '\0');
    return row;
}

// Shared by both export.pdb templates; only template_min_pdb adds the key table on top.
TableRows fixed_tables() {
    TableRows tables;
    for (std::size_t i = 0; i < COLOR_NAMES.size(); ++i)
        tables[to_u32(TableType::COLORS)].push_back(
            color_row(static_cast<std::uint16_t>(i + 1), COLOR_NAMES[i]));
    for (const ColumnFact& c : COLUMNS) tables[to_u32(TableType::COLUMNS)].push_back(column_row(c));
    for (const Quad& q : TABLE_17) tables[to_u32(TableType::UNKNOWN_17)].push_back(quad_row(q));
    for (const Quad& q : TABLE_18) tables[to_u32(TableType::UNKNOWN_18)].push_back(quad_row(q));
    return tables;
}

}  // namespace

Bytes template_min_pdb() {
    TableRows tables = fixed_tables();
    // Key ids follow KEY_NAMES: id 1 is G#m (1A), id 13 is B (1B), id 24 is E (12B).
    for (std::size_t i = 0; i < KEY_NAMES.size(); ++i)
        tables[to_u32(TableType::KEYS)].push_back(pdbrow::encode(
            pdbrow::KeyRow{static_cast<std::uint32_t>(i + 1), std::string(KEY_NAMES[i])}));
    return write_pdb(tables);
}

Bytes template_rb_pdb() {
    return write_pdb(fixed_tables());
}

Bytes template_rb_ext_pdb() {
    std::vector<Bytes> tags;
    const auto& cats = tag_categories();
    for (std::size_t c = 0; c < cats.size(); ++c) {
        const auto cat_id = static_cast<std::uint32_t>(c + 1);
        // A category row has category_id 0, its index as position and c+1 as id: "Situation" gets
        // id 3 at position 2, and its tags then carry category_id 3.
        tags.push_back(tag_row(0, static_cast<std::uint32_t>(c), cat_id, true, cats[c].name));
        for (std::size_t t = 0; t < cats[c].tags.size(); ++t) {
            const std::string key = std::string(cats[c].name) + "/" + std::string(cats[c].tags[t]);
            tags.push_back(
                tag_row(cat_id, static_cast<std::uint32_t>(t), fnv1a(key), false, cats[c].tags[t]));
        }
    }
    TableRows tables;
    tables[to_u32(ExtTableType::TAGS)] = std::move(tags);
    // The ext template holds only the tag table and this one table 7 row.
    tables[to_u32(ExtTableType::UNKNOWN_7)] = {ext_unknown7_row()};
    return write_ext_pdb(tables);
}

std::vector<std::filesystem::path> write_templates(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    // All three images are built before any file is written, so a throw while building leaves the
    // folder untouched.
    const std::pair<const char*, Bytes> files[] = {{TEMPLATE_MIN, template_min_pdb()},
                                                   {TEMPLATE_RB, template_rb_pdb()},
                                                   {TEMPLATE_EXT, template_rb_ext_pdb()}};
    for (const auto& [name, bytes] : files) {
        // Files are written one by one; if a later write fails, earlier ones stay on disk. Paths
        // return in min, rb, ext order.
        write_file_atomic(folder / name, bytes);
        out.push_back(folder / name);
    }
    return out;
}

}  // namespace djcore::pioneerdb
