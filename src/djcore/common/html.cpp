/*
 * Decodes HTML character references into UTF-8 in one pass from left to right. Text between '&'
 * and the next ';' is read as a decimal or hexadecimal code point, or looked up in a table of
 * names. Anything it cannot decode is copied unchanged.
 */
#include "djcore/common/html.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace djcore {

namespace {

// Encodes one code point as UTF-8 in one to four bytes, depending on its size.
void append_utf8(std::string& out, std::uint32_t cp) {
    // Zero, values past the Unicode range and surrogate halves cannot stand alone, so each becomes
    // U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example, 0xE9 falls in the two-byte range: 0xC0|(0xE9>>6) = 0xC3, then
        // 0x80|(0xE9&0x3F) = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The named references that page titles and descriptions actually use.
const std::unordered_map<std::string_view, std::uint32_t>& named() {
    // The table is built once on first call and shared afterwards.
    static const std::unordered_map<std::string_view, std::uint32_t> table = {
        {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
        {"apos", '\''},    {"nbsp", 0xA0},     {"copy", 0xA9},    {"reg", 0xAE},
        {"trade", 0x2122}, {"hellip", 0x2026}, {"ndash", 0x2013}, {"mdash", 0x2014},
        {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D},
        {"middot", 0xB7},  {"bull", 0x2022},   {"laquo", 0xAB},   {"raquo", 0xBB},
        {"times", 0xD7},   {"deg", 0xB0},      {"euro", 0x20AC},  {"pound", 0xA3},
        {"aacute", 0xE1},  {"agrave", 0xE0},   {"acirc", 0xE2},   {"auml", 0xE4},
        {"aring", 0xE5},   {"atilde", 0xE3},   {"aelig", 0xE6},   {"ccedil", 0xE7},
        {"eacute", 0xE9},  {"egrave", 0xE8},   {"ecirc", 0xEA},   {"euml", 0xEB},
        {"iacute", 0xED},  {"igrave", 0xEC},   {"icirc", 0xEE},   {"iuml", 0xEF},
        {"ntilde", 0xF1},  {"oacute", 0xF3},   {"ograve", 0xF2},  {"ocirc", 0xF4},
        {"ouml", 0xF6},    {"otilde", 0xF5},   {"oslash", 0xF8},  {"szlig", 0xDF},
        {"uacute", 0xFA},  {"ugrave", 0xF9},   {"ucirc", 0xFB},   {"uuml", 0xFC},
        {"yacute", 0xFD},  {"Aacute", 0xC1},   {"Agrave", 0xC0},  {"Auml", 0xC4},
        {"Aring", 0xC5},   {"Ccedil", 0xC7},   {"Eacute", 0xC9},  {"Egrave", 0xC8},
        {"Ntilde", 0xD1},  {"Oacute", 0xD3},   {"Ouml", 0xD6},    {"Oslash", 0xD8},
        {"Uacute", 0xDA},  {"Uuml", 0xDC},
    };
    return table;
}

}  // namespace

std::string html_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        // Only the first ';' after the '&' can end the reference.
        const std::size_t semi = text.find(';', i + 1);
        // A missing ';', or one more than 32 characters away, means this is no reference: the '&'
        // is copied and scanning goes on with the next character.
        if (semi == std::string_view::npos || semi - i > 32) {
            out += text[i++];
            continue;
        }
        // ref holds the text between '&' and ';', without either of them.
        const std::string_view ref = text.substr(i + 1, semi - i - 1);
        bool decoded = false;
        // A numeric reference needs '#' and at least one more character, so "&#;" is left as
        // written.
        if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            // For "&#x41;" the digits are "41" in base 16.
            const std::string digits(ref.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // Every digit must be used up, so "&#12a;" is not decoded.
            if (!digits.empty() && end != nullptr && *end == '\0') {
                // Continuing the example, 0x41 is appended as "A".
                append_utf8(out, static_cast<std::uint32_t>(cp));
                decoded = true;
            }
        } else if (auto it = named().find(ref); it != named().end()) {
            append_utf8(out, it->second);
            decoded = true;
        }
        if (decoded) {
            // A decoded reference is skipped up to and including its ';'.
            i = semi + 1;
        } else {
            // Only the '&' is copied here; the rest of the text is read character by character on
            // later passes.
            out += text[i++];
        }
    }
    return out;
}

}  // namespace djcore
