#pragma once
// Reads of fixed-width little-endian integers that refuse to leave the file: every read of a
// damaged file ends in PdbError, never outside the buffer.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "djcore/pioneerdb/le_bytes.hpp"
#include "djcore/pioneerdb/pdb_error.hpp"

namespace djcore::pioneerdb::rbpdb::detail {

inline void need(std::string_view file, std::size_t offset, std::size_t width) {
    if (offset > file.size() || width > file.size() - offset)
        throw PdbError(
            fmt::format("read of {} bytes at offset {:#x} runs past the end of the file ({} bytes)",
                        width, offset, file.size()));
}

inline std::uint8_t u8(std::string_view file, std::size_t offset) {
    need(file, offset, 1);
    return byte_at(file, offset);
}

inline std::uint16_t u16(std::string_view file, std::size_t offset) {
    need(file, offset, 2);
    return get_u16(file, offset);
}

inline std::uint32_t u32(std::string_view file, std::size_t offset) {
    need(file, offset, 4);
    return get_u32(file, offset);
}

}  // namespace djcore::pioneerdb::rbpdb::detail
