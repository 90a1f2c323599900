/*
 * Reads the BPM and Camelot key from the start of a file name with ICU regular expressions, and
 * builds the names of stem and club files from them. Patterns are compiled once as function-local
 * statics and matched against the start of UTF-16 text. _read_bpm_cam prefers tag values and falls
 * back on the name. _stem_basename builds "BPM - key - title" names, which _club_file_for turns
 * into club file names.
 */
#include "djcore/tags/naming.hpp"

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

#include "djcore/tags/tag_keys.hpp"

namespace djcore::tags {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view STEM_SUFFIX = ".stem.mp4";
constexpr std::string_view CLUB_SUFFIX = " (club).stem.mp4";

// Compiled once; ICU patterns are safe to share between threads, matchers are not.
class Pattern {
  public:
    explicit Pattern(std::string_view pattern) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse{};
        pattern_.reset(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                           pattern.data(), static_cast<int32_t>(pattern.size()))),
                                       0, parse, status));
        // A bad pattern throws on the first call of its accessor, since the statics compile on
        // first use.
        if (U_FAILURE(status)) throw std::logic_error("bad pattern: " + std::string(pattern));
    }

    // Groups of a match at the start of `text`, [0] being the whole match; empty if none.
    std::vector<icu::UnicodeString> match_start(const icu::UnicodeString& text) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
        // lookingAt anchors the match at the start, but unlike a full match it need not cover the
        // whole text.
        if (U_FAILURE(status) || !m->lookingAt(status) || U_FAILURE(status)) return {};
        std::vector<icu::UnicodeString> groups;
        // Group 0 is the whole match, so a pattern with one group yields two entries.
        for (int32_t g = 0; g <= m->groupCount(); ++g) groups.push_back(m->group(g, status));
        return groups;
    }

  private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

const Pattern& prefix_pattern() {
    static const Pattern p(PREFIX_RE);
    return p;
}
const Pattern& bpm_pattern() {
    static const Pattern p(R"(^(\d{3}) - )");
    return p;
}
const Pattern& camelot_pattern() {
    // "124 - 8A - Title" gives the key "8A". A name without a key still gets its BPM from
    // bpm_pattern.
    static const Pattern p(R"(^\d{3} - (\d{1,2}[AB]) - )");
    return p;
}

icu::UnicodeString ustr(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Any Unicode decimal digits, as \d matched them.
int digits_value(const icu::UnicodeString& digits) {
    int value = 0;
    for (int32_t i = 0; i < digits.length();) {
        const UChar32 c = digits.char32At(i);
        // u_charDigitValue gives the value of decimal digits from any script, which ICU's \d also
        // matches. U16_LENGTH steps over surrogate pairs.
        value = value * 10 + u_charDigitValue(c);
        i += U16_LENGTH(c);
    }
    return value;
}

}  // namespace

std::string strip_order_prefix(std::string_view name) {
    const icu::UnicodeString text = ustr(name);
    const auto groups = prefix_pattern().match_start(text);
    if (groups.empty()) return std::string(name);
    // The match length is counted in UTF-16 units, as tempSubString expects.
    return utf8(text.tempSubString(groups[0].length()));
}

BpmCam bpm_cam_from_name(std::string_view name) {
    const icu::UnicodeString text = ustr(name);
    BpmCam found;
    if (const auto g = bpm_pattern().match_start(text); !g.empty()) {
        // A BPM of "000" is dropped, leaving the field empty.
        if (const int bpm = digits_value(g[1]); bpm > 0) found.bpm = bpm;
    }
    if (const auto g = camelot_pattern().match_start(text); !g.empty()) found.camelot = utf8(g[1]);
    return found;
}

BpmCam _read_bpm_cam(const fs::path& path) {
    BpmCam found = _read_bpm_cam_tags(path);
    // Tags win; the name only fills fields the tags left empty.
    if (found.bpm && found.camelot) return found;
    const BpmCam named = bpm_cam_from_name(path.filename().string());
    if (!found.bpm) found.bpm = named.bpm;
    if (!found.camelot) found.camelot = named.camelot;
    return found;
}

std::string _stem_basename(const fs::path& audio) {
    const std::string name = audio.stem().string();
    const BpmCam bc = _read_bpm_cam(audio);
    if (!bc.bpm) return name;
    // Padded to three digits, so 98 becomes "098 - ". With no BPM the key is left out too and the
    // stem is returned unchanged.
    std::string out = fmt::format("{:03d} - ", *bc.bpm);
    if (bc.camelot && !bc.camelot->empty()) out += *bc.camelot + " - ";
    return out + strip_order_prefix(name);
}

fs::path _stem_file_for(const fs::path& audio, const fs::path& stems_dir) {
    return stems_dir / (_stem_basename(audio) + std::string(STEM_SUFFIX));
}

fs::path _club_file_for(const fs::path& stem, const std::optional<fs::path>& out_dir) {
    std::string name = stem.filename().string();
    if (name.size() >= STEM_SUFFIX.size() &&
        name.compare(name.size() - STEM_SUFFIX.size(), STEM_SUFFIX.size(), STEM_SUFFIX) == 0) {
        name.resize(name.size() - STEM_SUFFIX.size());
    } else {
        name = stem.stem().string();
    }
    // Without out_dir the club file goes one level above the stem's folder:
    // "/lib/stems/X.stem.mp4" gives "/lib" / CLUB_SUBDIR / "X (club).stem.mp4".
    const fs::path base = out_dir ? *out_dir : stem.parent_path().parent_path();
    return base / std::string(CLUB_SUBDIR) / (name + std::string(CLUB_SUFFIX));
}

}  // namespace djcore::tags
