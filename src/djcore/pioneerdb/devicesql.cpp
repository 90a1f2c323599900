#include "djcore/pioneerdb/devicesql.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "djcore/common/utf8.hpp"
#include "djcore/pioneerdb/pdb_error.hpp"

namespace djcore::pioneerdb {

namespace {

Bytes short_form(std::string_view ascii) {
    Bytes out;
    append_u8(out, static_cast<std::uint8_t>(2 * ascii.size() + 3));
    out.append(ascii);
    return out;
}

Bytes long_form(std::uint8_t kind, std::string_view payload) {
    if (payload.size() + 4 > 0xFFFF) throw PdbError("string too long for DeviceSQL encoding");
    Bytes out;
    append_u8(out, kind);
    append_u16(out, static_cast<std::uint16_t>(payload.size() + 4));
    append_u8(out, 0);
    out.append(payload);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_utf16(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string utf8_to_utf16le(std::string_view utf8) {
    const std::string valid = to_valid_utf8(utf8);
    std::string out;
    out.reserve(valid.size() * 2);
    std::size_t i = 0;
    while (i < valid.size()) {
        const auto b0 = static_cast<unsigned char>(valid[i]);
        char32_t cp;
        std::size_t len;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 < 0xE0) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 < 0xF0) {
            cp = b0 & 0x0F;
            len = 3;
        } else {
            cp = b0 & 0x07;
            len = 4;
        }
        for (std::size_t k = 1; k < len && i + k < valid.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_utf16(out, static_cast<char16_t>(0xD800 + (cp >> 10)));
            append_utf16(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            append_utf16(out, static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16le_to_utf8(std::string_view utf16) {
    std::string out;
    const std::size_t n = utf16.size() / 2;
    auto unit = [&](std::size_t k) { return static_cast<char16_t>(get_u16(utf16, 2 * k)); };
    for (std::size_t k = 0; k < n; ++k) {
        const char16_t u = unit(k);
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < n && unit(k + 1) >= 0xDC00 &&
            unit(k + 1) < 0xE000) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(unit(k + 1)) - 0xDC00);
            append_utf8(out, cp);
            ++k;
        } else if (u >= 0xD800 && u < 0xE000) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

Bytes sql_string(std::optional<std::string_view> text) {
    const std::string_view t = text.value_or(std::string_view{});
    if (is_ascii(t) && t.size() <= SHORT_MAX) return short_form(t);
    return long_form(KIND_LONG_UTF16, utf8_to_utf16le(t));
}

Bytes encode_string(std::string_view text) {
    if (is_ascii(text)) {
        if (text.size() <= SHORT_MAX) return short_form(text);
        if (text.size() > LONG_ASCII_MAX) throw PdbError("string too long for DeviceSQL encoding");
        return long_form(KIND_LONG_ASCII, text);
    }
    return long_form(KIND_LONG_UTF16, utf8_to_utf16le(text));
}

namespace {

struct Span {
    std::size_t start;  // first payload byte
    std::size_t size;   // payload bytes
    std::uint8_t kind;  // 0 for the short form
};

Span locate(std::string_view bytes, std::size_t offset) {
    if (offset >= bytes.size())
        throw PdbError(fmt::format("string at offset {:#x} lies past the end of the file", offset));
    const std::uint8_t b = byte_at(bytes, offset);
    if (b & 1) {
        if (b < 3) throw PdbError(fmt::format("bad short string length at offset {:#x}", offset));
        const std::size_t len = b / 2 - 1;
        if (offset + 1 + len > bytes.size())
            throw PdbError(
                fmt::format("string at offset {:#x} runs past the end of the file", offset));
        return {offset + 1, len, 0};
    }
    if (b != KIND_LONG_ASCII && b != KIND_LONG_UTF16)
        throw PdbError(
            fmt::format("unknown DeviceSQL string kind {:#04x} at offset {:#x}", b, offset));
    if (offset + 4 > bytes.size())
        throw PdbError(fmt::format("string at offset {:#x} runs past the end of the file", offset));
    const std::size_t total = get_u16(bytes, offset + 1);
    if (total < 4)
        throw PdbError(fmt::format("bad string length {} at offset {:#x}", total, offset));
    if (offset + total > bytes.size())
        throw PdbError(fmt::format("string at offset {:#x} runs past the end of the file", offset));
    return {offset + 4, total - 4, b};
}

}  // namespace

std::size_t encoded_length(std::string_view bytes, std::size_t offset) {
    const Span s = locate(bytes, offset);
    return s.start - offset + s.size;
}

std::string decode_string(std::string_view bytes, std::size_t offset) {
    const Span s = locate(bytes, offset);
    const std::string_view payload = bytes.substr(s.start, s.size);
    if (s.kind == KIND_LONG_UTF16) {
        if (payload.size() % 2 != 0)
            throw PdbError(fmt::format("odd UTF-16 string length at offset {:#x}", offset));
        return utf16le_to_utf8(payload);
    }
    if (!is_ascii(payload))
        throw PdbError(fmt::format("non-ASCII byte in ASCII string at offset {:#x}", offset));
    return std::string(payload);
}

}  // namespace djcore::pioneerdb
