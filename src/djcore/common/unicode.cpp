#include "djcore/common/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <stdexcept>

namespace djcore {

icu::UnicodeString to_ustr(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString utrim(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t prev = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(prev))) break;
        end = prev;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

std::string utrim(std::string_view utf8) {
    return to_utf8(utrim(to_ustr(utf8)));
}

icu::UnicodeString utrim_chars(const icu::UnicodeString& text, const icu::UnicodeString& chars) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && chars.indexOf(text.char32At(begin)) >= 0)
        begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t prev = text.moveIndex32(end, -1);
        if (chars.indexOf(text.char32At(prev)) < 0) break;
        end = prev;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

icu::UnicodeString ulower(const icu::UnicodeString& text) {
    icu::UnicodeString copy(text);
    copy.toLower(icu::Locale::getRoot());
    return copy;
}

int ulength(const icu::UnicodeString& text) {
    return text.countChar32();
}

std::string nfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    const icu::UnicodeString out = normalizer->normalize(to_ustr(utf8), status);
    return U_FAILURE(status) ? std::string(utf8) : to_utf8(out);
}

std::string nfd(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    const icu::UnicodeString out = normalizer->normalize(to_ustr(utf8), status);
    return U_FAILURE(status) ? std::string(utf8) : to_utf8(out);
}

std::string ucut(std::string_view utf8, int max_chars) {
    const icu::UnicodeString u = to_ustr(utf8);
    return to_utf8(icu::UnicodeString(u, 0, u.moveIndex32(0, max_chars)));
}

Regex::Regex(const char* pattern, bool ignore_case, bool dot_all) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error{};
    uint32_t flags = 0;
    if (ignore_case) flags |= UREGEX_CASE_INSENSITIVE;
    if (dot_all) flags |= UREGEX_DOTALL;
    pattern_.reset(icu::RegexPattern::compile(to_ustr(pattern), flags, parse_error, status));
    if (U_FAILURE(status)) {
        throw std::logic_error(std::string("bad pattern ") + pattern + ": " + u_errorName(status));
    }
}

std::optional<RegexMatch> Regex::search(const icu::UnicodeString& text, int from) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
    if (U_FAILURE(status) || !m->find(from, status) || U_FAILURE(status)) return std::nullopt;
    RegexMatch out;
    out.start = m->start(status);
    out.end = m->end(status);
    for (int32_t g = 0; g <= m->groupCount(); ++g) {
        if (m->start(g, status) < 0) {
            out.groups.emplace_back(std::nullopt);
        } else {
            out.groups.emplace_back(m->group(g, status));
        }
    }
    return out;
}

std::vector<RegexMatch> Regex::find_all(const icu::UnicodeString& text) const {
    std::vector<RegexMatch> out;
    int from = 0;
    while (from <= text.length()) {
        auto m = search(text, from);
        if (!m) break;
        from = m->end > m->start ? m->end : m->end + 1;
        out.push_back(std::move(*m));
    }
    return out;
}

icu::UnicodeString Regex::replace_first(const icu::UnicodeString& text,
                                        const icu::UnicodeString& replacement) const {
    auto m = search(text);
    if (!m) return text;
    icu::UnicodeString out(text, 0, m->start);
    out += replacement;
    out += icu::UnicodeString(text, m->end);
    return out;
}

}  // namespace djcore
