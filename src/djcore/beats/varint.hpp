#pragma once
// Unsigned base-128 varints, the integer encoding of Mixxx's beats blob.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "djcore/common/error.hpp"

namespace djcore::beats {

using Bytes = std::vector<std::uint8_t>;

// A blob ended inside an entry or a varint, or a value cannot be encoded.
class BlobError : public djcore::Error {
  public:
    explicit BlobError(const std::string& message)
        : djcore::Error(djcore::ErrorKind::Malformed, message) {}
};

// The value starting at `i` and the index just behind it. Throws BlobError when the buffer
// ends inside the varint or the value does not fit in 64 bits.
std::pair<std::uint64_t, std::size_t> _read_varint(const Bytes& buf, std::size_t i);

// The varint bytes of `n`; throws BlobError for a negative number.
Bytes _write_varint(std::int64_t n);

// Appends the varint bytes of `n` to `out`.
void append_varint(Bytes& out, std::int64_t n);

}  // namespace djcore::beats
