#pragma once
// One error type for everything the device database refuses: a damaged file that cannot be
// read, a row that cannot be written, an edit that would break the file.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "djcore/common/error.hpp"

namespace djcore::pioneerdb {

class PdbError : public djcore::Error {
  public:
    explicit PdbError(const std::string& message)
        : djcore::Error(djcore::ErrorKind::Malformed, message) {}
};

// Refuses a value that would be cut short in a field of `size` bytes:
// "{field}={value} does not fit in {size} byte(s)".
void check_fits(std::string_view field, long double value, int size);

// The whole-number part of `value`, after check_fits.
std::uint32_t checked_uint(std::string_view field, long double value, int size);

}  // namespace djcore::pioneerdb
