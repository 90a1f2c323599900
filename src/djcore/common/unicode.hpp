#pragma once
// Unicode text rules on ICU: patterns whose \d, \s, \w and case-insensitive matching follow
// Unicode (std::regex knows only ASCII), trimming by the White_Space property, case folding.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace djcore {

icu::UnicodeString to_ustr(std::string_view utf8);
std::string to_utf8(const icu::UnicodeString& text);

// Trims characters with the Unicode White_Space property.
icu::UnicodeString utrim(const icu::UnicodeString& text);
std::string utrim(std::string_view utf8);
// Trims only the given characters (like a strip with a character set).
icu::UnicodeString utrim_chars(const icu::UnicodeString& text, const icu::UnicodeString& chars);
icu::UnicodeString ulower(const icu::UnicodeString& text);
// Canonical composition (NFC): "e" + combining acute and "é" become the same bytes.
std::string nfc(std::string_view utf8);
// Canonical decomposition (the spelling macOS file systems used to hand back).
std::string nfd(std::string_view utf8);
// Length in code points.
int ulength(const icu::UnicodeString& text);
// The first `max_chars` code points of a UTF-8 text.
std::string ucut(std::string_view utf8, int max_chars);

struct RegexMatch {
    int start = 0;  // UTF-16 offsets into the searched text
    int end = 0;
    std::vector<std::optional<icu::UnicodeString>> groups;  // [0] is the whole match
};

// A compiled pattern, shareable between threads (each search makes its own matcher).
class Regex {
  public:
    explicit Regex(const char* pattern, bool ignore_case = false, bool dot_all = false);
    std::optional<RegexMatch> search(const icu::UnicodeString& text, int from = 0) const;
    std::vector<RegexMatch> find_all(const icu::UnicodeString& text) const;
    bool matches_anywhere(const icu::UnicodeString& text) const { return search(text).has_value(); }
    // Replaces the first match (or every match) with `replacement` taken literally.
    icu::UnicodeString replace_first(const icu::UnicodeString& text,
                                     const icu::UnicodeString& replacement) const;

  private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace djcore
