/*
 * Parses numbers with std::from_chars, which ignores the locale, after trimming the text. Each
 * parser accepts only input that is consumed in full.
 */
#include "djcore/common/numbers.hpp"

#include <charconv>
#include <cmath>

#include "djcore/common/utf8.hpp"

namespace djcore {

namespace {

// from_chars takes no leading "+"; a number written with one is still the same number.
std::string_view without_plus(std::string_view text) {
    // A single '+' is dropped only when no second sign follows, so "+-1" and "++1" still fail.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
    const std::string trimmed = strip(text);
    const std::string_view t = without_plus(trimmed);
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // from_chars reads "inf" and "nan", so isfinite rejects them here; a value that overflows
    // fails through ec.
    if (ec != std::errc() || end != t.data() + t.size() || t.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> parse_int(std::string_view text, int base) {
    const std::string trimmed = strip(text);
    // A leading '+' is removed only for base 10.
    const std::string_view t = base == 10 ? without_plus(trimmed) : std::string_view(trimmed);
    long long value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, base);
    // An empty string or any trailing character, as in "12x", gives nothing.
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return value;
}

}  // namespace djcore
