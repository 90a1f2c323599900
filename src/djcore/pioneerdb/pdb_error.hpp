#pragma once
// One error type for everything the device database refuses: a damaged file that cannot be
// read, a row that cannot be written, an edit that would break the file.

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace djcore::pioneerdb {

class PdbError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Refuses a value that would be cut short in a field of `size` bytes:
// "{field}={value} does not fit in {size} byte(s)".
void check_fits(std::string_view field, long double value, int size);

// The whole-number part of `value`, after check_fits.
std::uint32_t checked_uint(std::string_view field, long double value, int size);

}  // namespace djcore::pioneerdb
