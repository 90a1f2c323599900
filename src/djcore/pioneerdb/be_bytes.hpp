#pragma once
// The analysis files beside the device database are big-endian throughout, unlike the
// database itself (le_bytes.hpp). Readers bound-check before calling get_be*.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "djcore/pioneerdb/le_bytes.hpp"

namespace djcore::pioneerdb {

inline void append_be16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v >> 8));
    b.push_back(static_cast<char>(v & 0xFF));
}

inline void append_be32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::uint16_t get_be16(std::string_view b, std::size_t off) {
    return static_cast<std::uint16_t>((byte_at(b, off) << 8) | byte_at(b, off + 1));
}

inline std::uint32_t get_be32(std::string_view b, std::size_t off) {
    return (static_cast<std::uint32_t>(byte_at(b, off)) << 24) |
           (static_cast<std::uint32_t>(byte_at(b, off + 1)) << 16) |
           (static_cast<std::uint32_t>(byte_at(b, off + 2)) << 8) |
           static_cast<std::uint32_t>(byte_at(b, off + 3));
}

}  // namespace djcore::pioneerdb
