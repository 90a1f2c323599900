#pragma once
// The container shared by export.pdb and exportExt.pdb: page geometry, header offsets and the
// table types. The writer, the reader and the editor all take their numbers from here.

#include <cstdint>

namespace djcore::pioneerdb {

inline constexpr std::uint32_t PAGE = 4096;             // page size of every file we write
inline constexpr std::uint32_t HDR = 40;                // page header; the heap starts here
inline constexpr std::uint32_t GROUP = 36;              // one row-index group of 16 slots
inline constexpr std::uint32_t EMPTY_NEXT = 0x3FFFFFF;  // "no data page" in an index page
inline constexpr std::uint32_t PAGE_HEADER_SIZE = HDR;
inline constexpr std::uint32_t ROW_GROUP_SIZE = GROUP;

inline constexpr std::uint8_t FLAGS_DATA = 0x24;
inline constexpr std::uint8_t FLAGS_INDEX = 0x64;
inline constexpr std::uint8_t FLAG_NO_ROWS = 0x40;
inline constexpr std::uint16_t NO_TX = 0x1FFF;  // tx_count / tx_index of a page without rows
inline constexpr std::uint32_t INDEX_ENTRIES = 1004;
inline constexpr std::uint32_t EMPTY_INDEX_ENTRY = 0x1FFFFFF8;

// Players read the slot count from 9 bits only.
inline constexpr std::uint32_t MAX_SLOTS = 511;

// Page header offsets.
namespace page_off {
inline constexpr std::size_t INDEX = 4;
inline constexpr std::size_t TYPE = 8;
inline constexpr std::size_t NEXT = 12;
inline constexpr std::size_t SEQUENCE = 16;
inline constexpr std::size_t COUNTS = 24;
inline constexpr std::size_t FLAGS = 27;
inline constexpr std::size_t FREE = 28;
inline constexpr std::size_t USED = 30;
inline constexpr std::size_t TX_COUNT = 32;
inline constexpr std::size_t TX_INDEX = 34;
inline constexpr std::size_t TAIL0 = 36;
inline constexpr std::size_t TAIL1 = 38;
}  // namespace page_off

// File header offsets.
namespace file_off {
inline constexpr std::size_t PAGE_SIZE = 4;
inline constexpr std::size_t NUM_TABLES = 8;
inline constexpr std::size_t NEXT_UNUSED = 12;
inline constexpr std::size_t UNKNOWN = 16;
inline constexpr std::size_t SEQUENCE = 20;
inline constexpr std::size_t DIRECTORY = 28;
inline constexpr std::size_t DIR_ENTRY = 16;
}  // namespace file_off

enum class TableType : std::uint32_t {
    TRACKS = 0,
    GENRES = 1,
    ARTISTS = 2,
    ALBUMS = 3,
    LABELS = 4,
    KEYS = 5,
    COLORS = 6,
    PLAYLIST_TREE = 7,
    PLAYLIST_ENTRIES = 8,
    UNKNOWN_9 = 9,
    UNKNOWN_10 = 10,
    HISTORY_PLAYLISTS = 11,
    HISTORY_ENTRIES = 12,
    ARTWORK = 13,
    UNKNOWN_14 = 14,
    UNKNOWN_15 = 15,
    COLUMNS = 16,
    UNKNOWN_17 = 17,
    UNKNOWN_18 = 18,
    HISTORY = 19,
};

enum class ExtTableType : std::uint32_t {
    UNKNOWN_0 = 0,
    UNKNOWN_1 = 1,
    UNKNOWN_2 = 2,
    TAGS = 3,
    UNKNOWN_4 = 4,
    UNKNOWN_5 = 5,
    UNKNOWN_6 = 6,
    UNKNOWN_7 = 7,
    TAG_TRACKS = 8,
};

inline constexpr std::uint32_t NUM_TABLES = 20;
inline constexpr std::uint32_t NUM_EXT_TABLES = 9;

constexpr std::uint32_t to_u32(TableType t) {
    return static_cast<std::uint32_t>(t);
}
constexpr std::uint32_t to_u32(ExtTableType t) {
    return static_cast<std::uint32_t>(t);
}

// Row-index bytes of a page with n slots: 2 per slot plus 4 per group of 16.
constexpr std::uint32_t dir_bytes(std::uint32_t n) {
    return n == 0 ? 0 : 2 * n + 4 * ((n + 15) / 16);
}

}  // namespace djcore::pioneerdb
