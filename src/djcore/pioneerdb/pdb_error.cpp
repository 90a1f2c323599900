/*
 * Range checks that reject any value negative, NaN or too large for a field of `size` bytes with a
 * PdbError, before it is cast.
 */
#include "djcore/pioneerdb/pdb_error.hpp"

#include <fmt/format.h>

#include <cmath>

namespace djcore::pioneerdb {

void check_fits(std::string_view field, long double value, int size) {
    // The limit is 2^(8*size): size 2 gives 65536, so 65535 passes and 65536 throws; the negated
    // test also refuses NaN.
    const long double limit = std::ldexp(1.0L, 8 * size);
    if (!(value >= 0 && value < limit))
        throw PdbError(fmt::format("{}={} does not fit in {} byte(s)", field,
                                   static_cast<double>(value), size));
}

std::uint32_t checked_uint(std::string_view field, long double value, int size) {
    check_fits(field, value, size);
    return static_cast<std::uint32_t>(value);
}

}  // namespace djcore::pioneerdb
