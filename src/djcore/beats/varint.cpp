/*
 * Encodes and decodes unsigned base-128 varints: seven bits per byte, lowest group first, with the
 * high bit set on every byte except the last.
 */
#include "djcore/beats/varint.hpp"

namespace djcore::beats {

std::pair<std::uint64_t, std::size_t> _read_varint(const Bytes& buf, std::size_t i) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (i >= buf.size()) throw BlobError("beats blob ends inside a varint");
        const std::uint8_t byte = buf[i++];
        // Each byte adds its low seven bits one group higher, so the bytes 0xAC 0x02 give 44 +
        // 2·128 = 300 and return the index two bytes further on.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return {value, i};
    }
    throw BlobError("varint longer than 64 bits");
}

void append_varint(Bytes& out, std::int64_t n) {
    if (n < 0) throw BlobError("a varint cannot hold a negative number");
    auto v = static_cast<std::uint64_t>(n);
    // Writing 300 emits 0xAC (the low seven bits with the continue bit) and then 0x02.
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

Bytes _write_varint(std::int64_t n) {
    Bytes out;
    append_varint(out, n);
    return out;
}

}  // namespace djcore::beats
