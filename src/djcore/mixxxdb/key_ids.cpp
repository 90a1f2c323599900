/*
 * Turns key text into Mixxx's numeric key ids and extracts a Camelot code from an order-prefixed
 * file name.
 */
#include "djcore/mixxxdb/key_ids.hpp"

#include "djcore/common/unicode.hpp"

namespace djcore::mixxxdb {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

int _key_to_id(std::string_view key) {
    key = trim(key);
    if (key.empty()) return 0;
    int pitch;
    // The note letter is case-insensitive. Any other first character, including the digit of a
    // Camelot code, gives 0.
    switch (key[0]) {
        case 'C':
        case 'c':
            pitch = 0;
            break;
        case 'D':
        case 'd':
            pitch = 2;
            break;
        case 'E':
        case 'e':
            pitch = 4;
            break;
        case 'F':
        case 'f':
            pitch = 5;
            break;
        case 'G':
        case 'g':
            pitch = 7;
            break;
        case 'A':
        case 'a':
            pitch = 9;
            break;
        case 'B':
        case 'b':
            pitch = 11;
            break;
        default:
            return 0;
    }
    std::string_view rest = key.substr(1);
    constexpr std::string_view SHARP = "\u266F";
    constexpr std::string_view FLAT = "\u266D";
    // Any run of accidentals is applied in turn: "Bbm" gives 11 - 1 = 10, then minor gives 10 + 13
    // = 23. A 'b' counts as a flat only after the letter.
    for (;;) {
        if (rest.starts_with('#')) {
            ++pitch;
            rest.remove_prefix(1);
        } else if (rest.starts_with(SHARP)) {
            ++pitch;
            rest.remove_prefix(SHARP.size());
        } else if (rest.starts_with('b')) {
            --pitch;
            rest.remove_prefix(1);
        } else if (rest.starts_with(FLAT)) {
            --pitch;
            rest.remove_prefix(FLAT.size());
        } else {
            break;
        }
    }
    // Wraps into 0..11 even for negative values: "Cb" gives -1, which wraps to 11, giving id 12.
    pitch = ((pitch % 12) + 12) % 12;
    const std::string lower = to_utf8(ulower(to_ustr(rest)));
    // The text right after the accidentals must begin with 'm' but not with "maj", ignoring case.
    // So "AM" is minor, while "Amaj", "A" and "A minor" (which has a leading space) are major.
    const bool minor = lower.starts_with("m") && !lower.starts_with("maj");
    return minor ? pitch + 13 : pitch + 1;
}

std::optional<std::string> _camelot_from_name(const std::filesystem::path& path) {
    static const Regex re(R"(^\s*\d+\s*-\s*(\d{1,2}[AB])\s*-)");
    const std::string name = path.filename().string();
    // Group 1 is the code after the order number. A name without the "digits - code -" prefix
    // gives nothing.
    if (auto m = re.search(to_ustr(name)); m && m->groups.size() > 1 && m->groups[1]) {
        return to_utf8(*m->groups[1]);
    }
    return std::nullopt;
}

}  // namespace djcore::mixxxdb
