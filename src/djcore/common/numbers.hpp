#pragma once
// Numbers in text from tools, tags and files always use a decimal point. The window's toolkit
// switches the C library to the user's locale, where strtod and stod stop at the point under a
// decimal comma; these never consult the locale.

#include <optional>
#include <string_view>

namespace djcore {

// The whole text as a finite decimal number ("-9.3", "+1.5", "1e3"); surrounding ASCII white
// space is allowed, anything else (hexadecimal, "inf", "1,5", trailing text) gives nothing.
std::optional<double> parse_double(std::string_view text);
// The same for a whole number in `base` (no sign for bases other than 10).
std::optional<long long> parse_int(std::string_view text, int base = 10);

}  // namespace djcore
