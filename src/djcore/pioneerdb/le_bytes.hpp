#pragma once
// The device database is little-endian throughout. These helpers write and read fixed-width
// integers at byte offsets of a byte string; callers own the bounds (the reader goes through
// its checked cursor instead).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace djcore::pioneerdb {

// File and page bytes are held as std::string, like every other file buffer of the engine.
using Bytes = std::string;

inline std::uint8_t byte_at(std::string_view b, std::size_t off) {
    return static_cast<std::uint8_t>(b[off]);
}

inline std::uint16_t get_u16(std::string_view b, std::size_t off) {
    return static_cast<std::uint16_t>(byte_at(b, off) | (byte_at(b, off + 1) << 8));
}

inline std::uint32_t get_u32(std::string_view b, std::size_t off) {
    return static_cast<std::uint32_t>(byte_at(b, off)) |
           (static_cast<std::uint32_t>(byte_at(b, off + 1)) << 8) |
           (static_cast<std::uint32_t>(byte_at(b, off + 2)) << 16) |
           (static_cast<std::uint32_t>(byte_at(b, off + 3)) << 24);
}

inline void put_u8(Bytes& b, std::size_t off, std::uint8_t v) {
    b[off] = static_cast<char>(v);
}

inline void put_u16(Bytes& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<char>(v & 0xFF);
    b[off + 1] = static_cast<char>(v >> 8);
}

inline void put_u32(Bytes& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void append_u8(Bytes& b, std::uint8_t v) {
    b.push_back(static_cast<char>(v));
}

inline void append_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

inline void append_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::size_t align4(std::size_t n) {
    return (n + 3) & ~static_cast<std::size_t>(3);
}

}  // namespace djcore::pioneerdb
