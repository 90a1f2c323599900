/*
 * Makes file names and comparison keys from artist and title text. _norm_track lower-cases, blanks
 * out (…) and […] groups, then reduces everything to ASCII words.
 */
#include "djcore/download/names.hpp"

#include "djcore/common/unicode.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::download {

std::string _norm(std::string_view text) {
    const std::string lowered = to_utf8(ulower(to_ustr(text)));
    std::string out;
    bool gap = false;
    // Works on UTF-8 bytes, so every non-ASCII letter acts as a gap: "Café Noir" becomes "caf
    // noir".
    for (char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

std::string _norm_track(std::string_view artist, std::string_view title) {
    // Non-greedy matching stops at the first closing mark: "a (b (c) d)" loses "(b (c)" and ends
    // as "a d".
    static const Regex PARENS(R"(\(.*?\))");
    static const Regex BRACKETS(R"(\[.*?\])");
    icu::UnicodeString text = ulower(to_ustr(std::string(artist) + " " + std::string(title)));
    for (const Regex* re : {&PARENS, &BRACKETS}) {
        icu::UnicodeString out;
        int32_t pos = 0;
        for (const auto& m : re->find_all(text)) {
            out += icu::UnicodeString(text, pos, m.start - pos);
            // The group becomes a blank so that the words on either side stay separate.
            out += u' ';
            pos = m.end;
        }
        out += icu::UnicodeString(text, pos);
        text = out;
    }
    return _norm(to_utf8(text));
}

std::string base_name(std::string_view artist, std::string_view title) {
    if (artist.empty()) return tools::_safe(title);
    return tools::_safe(std::string(artist) + " - " + std::string(title));
}

}  // namespace djcore::download
