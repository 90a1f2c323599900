/*
 * Parses free text from descriptions, chapters and comments into tracklist entries. Every line
 * passes the same steps in order: lines with a link or starting with '/' or '~' are skipped, a
 * timestamp near either end is taken out, numbering and label tails are stripped, and the rest is
 * split into artist and title at a separator. chapters_to_tracks and comments_to_tracks reuse that
 * splitting, and comment entries are filtered and then merged by dedupe_listed. Each pattern is
 * built once on first use and then shared.
 */
#include "djcore/setid/tracklist_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>

#include "djcore/common/html.hpp"

namespace djcore::setid {

namespace {

using icu::UnicodeString;

// The line rules. ICU gives \d, \s and \w their Unicode meaning.
const Regex& TIMESTAMP_RE() {
    // Optional hours, one to three minute digits and two second digits, optionally bracketed:
    // "(1:02:03)" or "[12:34]".
    static const Regex re(R"(\[?\(?(?:(\d{1,2}):)?(\d{1,3}):(\d{2})\)?\]?)");
    return re;
}
const Regex& NUM_RE() {
    // Leading list markers such as "1.", "12)", "3 -", "#4", "№5" or a bullet, with the spaces
    // after them.
    static const Regex re(R"(^\s*(?:\d{1,3}[.):]|\d{1,3}\s*[-–]|[#№]\s*\d+|[•*·])\s*)");
    return re;
}
const Regex& TRAIL_RE() {
    // A bracketed tail at the very end that mentions a label word, e.g. " [Some Records]".
    static const Regex re(
        R"(\s*[\[(][^\])]*(?:records|recordings|music|label|rec|unreleased|free download|out now|forthcoming)[^\])]*[\])]\s*$)",
        true);
    return re;
}
const Regex& ID_RE() {
    static const Regex re(R"(^\s*(?:id|\?+|unknown|onbekend|unreleased)\s*$)", true);
    return re;
}
const Regex& SEP_RE() {
    // A spaced hyphen, en dash or em dash, or the word "by".
    static const Regex re(R"(\s+[-–—]\s+|\s+by\s+)", true);
    return re;
}
const Regex& BY_RE() {
    static const Regex re(R"(\sby\s)", true);
    return re;
}
const Regex& MENTION_RE() {
    static const Regex re(R"(^\s*@[\w.\-]+:?\s*)");
    return re;
}
const Regex& IDQ_RE() {
    // Comments that ask for a track rather than name one.
    static const Regex re(R"(\b(?:track\s*id|id\s*\?|what.?s this|tune\s*\?|wat is dit))", true);
    return re;
}
const Regex& NOISE_RE() {
    // Comments about sound quality or likeness, skipped whole.
    static const Regex re(R"(\b(?:levels|upload|volume|distort|mastering|sounds like|reminds)\b)",
                          true);
    return re;
}
const Regex& OUTSOON_RE() {
    // A " - out now" style tail, cut together with everything after it.
    static const Regex re(
        R"(\s+[-–—]\s+(?:out\s+(?:soon|now)|forthcoming|coming soon|free\s*download).*$)", true);
    return re;
}
const Regex& TITLE_CUT_RE() {
    // Two or more of "!?." in a row mark where a comment title is cut.
    static const Regex re(R"([!?.]{2,})");
    return re;
}

// Uses each code point's digit value, so any digit that \d accepts counts like its ASCII form;
// only digit groups from the timestamp pattern are passed in.
int digits_value(const UnicodeString& digits) {
    int value = 0;
    for (int32_t i = 0; i < digits.length(); i = digits.moveIndex32(i, 1)) {
        value = value * 10 + u_charDigitValue(digits.char32At(i));
    }
    return value;
}

// Splits on LF, CR or CRLF, with CRLF counting once. The text after the last break is always
// added, so "a\n" gives "a" and an empty line, and empty text gives one empty line.
std::vector<UnicodeString> split_lines(const UnicodeString& text) {
    std::vector<UnicodeString> lines;
    int32_t start = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'\n' || c == u'\r') {
            lines.emplace_back(text, start, i - start);
            if (c == u'\r' && i + 1 < text.length() && text.charAt(i + 1) == u'\n') ++i;
            start = i + 1;
        }
    }
    lines.emplace_back(text, start);
    return lines;
}

// Counts runs of non-white code points.
std::size_t word_count(const UnicodeString& text) {
    std::size_t n = 0;
    bool in_word = false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const bool space = u_isUWhiteSpace(text.char32At(i));
        if (!space && !in_word) ++n;
        in_word = !space;
    }
    return n;
}

bool is_id_word(const UnicodeString& text) {
    return ID_RE().matches_anywhere(text);
}

// Length in code points, 0 without a title; dedupe_listed keeps whichever title is longer.
std::size_t title_length(const ListedEntry& e) {
    return e.title ? static_cast<std::size_t>(ulength(to_ustr(*e.title))) : 0;
}

}  // namespace

// An empty string lies inside every string, so it matches anything.
bool either_contains(const std::string& a, const std::string& b) {
    return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

// Lower-cases, then keeps only ASCII letters and digits, dropping the bytes of other letters:
// "Ünter-Wörld" gives "nterwrld".
std::string _norm_name(const std::string& text) {
    const std::string lowered = to_utf8(ulower(to_ustr(text)));
    std::string out;
    for (char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

// Missing hours count as 0: "1:02:03" gives 3723 and "12:34" gives 754.
double _ts_seconds(const RegexMatch& m) {
    const int hours = m.groups[1] ? digits_value(*m.groups[1]) : 0;
    return hours * 3600.0 + digits_value(*m.groups[2]) * 60.0 + digits_value(*m.groups[3]);
}

// The first separator splits the text. When "by" appears as a separate word and there is no " - ",
// the sides swap: "Strobe by deadmau5" gives artist "deadmau5". Without a usable split the artist
// is nothing and the trimmed text is the title.
std::pair<std::optional<std::string>, std::string> _split_artist_title(const std::string& text) {
    const UnicodeString u = to_ustr(text);
    if (auto sep = SEP_RE().search(u)) {
        const UnicodeString left = utrim(UnicodeString(u, 0, sep->start));
        const UnicodeString right = utrim(UnicodeString(u, sep->end));
        if (!left.isEmpty() && !right.isEmpty()) {
            // "Title by Artist" — unless a " - " says the usual order is meant.
            if (BY_RE().matches_anywhere(u) && u.indexOf(UnicodeString(u" - ")) < 0) {
                return {to_utf8(right), to_utf8(left)};
            }
            return {to_utf8(left), to_utf8(right)};
        }
    }
    return {std::nullopt, to_utf8(utrim(u))};
}

std::vector<ListedEntry> parse_tracklist_text(const std::string& text) {
    std::vector<ListedEntry> out;
    static const UnicodeString edge_chars(u" -–—•*|");
    for (const UnicodeString& original : split_lines(to_ustr(text))) {
        UnicodeString line = utrim(original);
        if (line.isEmpty() || line.indexOf(UnicodeString(u"://")) >= 0 || line.startsWith(u"/") ||
            line.startsWith(u"~")) {
            continue;
        }
        std::optional<double> start;
        // A timestamp counts only when it starts within the first four code points or ends within
        // the last two. "01:23 Artist - Title" and "Artist - Title [01:23]" both give a start,
        // while a time in mid-line stays text; a taken timestamp becomes a space.
        if (auto ts = TIMESTAMP_RE().search(line)) {
            const int begin_cp = line.countChar32(0, ts->start);
            const int end_cp = line.countChar32(0, ts->end);
            if (begin_cp <= 4 || end_cp >= ulength(line) - 2) {
                start = _ts_seconds(*ts);
                UnicodeString joined(line, 0, ts->start);
                joined += u' ';
                joined += UnicodeString(line, ts->end);
                line = utrim(joined);
            }
        }
        // Numbering is removed first, then dashes, bullets, bars and spaces are trimmed from both
        // ends, then a label tail goes.
        line = utrim_chars(NUM_RE().replace_first(line, UnicodeString()), edge_chars);
        line = utrim(TRAIL_RE().replace_first(line, UnicodeString()));
        // A placeholder line with a timestamp, such as "05:00 ID", is kept as an entry with a
        // start and the original text but no artist or title; other empty or placeholder lines are
        // dropped.
        if (line.isEmpty() || is_id_word(line)) {
            if (start && !line.isEmpty())
                out.push_back({start, std::nullopt, std::nullopt, to_utf8(original), {}});
            continue;
        }
        auto [artist, title] = _split_artist_title(to_utf8(line));
        // A line without a separator, with a title under two code points or with an artist over 80
        // is dropped. A placeholder title such as "Artist - ID" keeps the artist without a title.
        if (!artist || ulength(to_ustr(title)) < 2 || ulength(to_ustr(*artist)) > 80) continue;
        std::optional<std::string> kept_title = title;
        if (is_id_word(to_ustr(title))) kept_title.reset();
        out.push_back({start, artist, kept_title, to_utf8(original), {}});
    }
    return out;
}

std::vector<ArtistTitle> parse_text_tracks(const std::string& text) {
    std::vector<ArtistTitle> out;
    for (const auto& e : parse_tracklist_text(text)) {
        if (e.artist && e.title) out.push_back({*e.artist, *e.title});
    }
    return out;
}

// Chapters without a separator are skipped; a missing start time counts as 0.
std::vector<ListedEntry> chapters_to_tracks(const std::vector<Chapter>& chapters) {
    std::vector<ListedEntry> out;
    for (const auto& ch : chapters) {
        const std::string title = utrim(ch.title);
        if (title.empty()) continue;
        auto [artist, name] = _split_artist_title(title);
        if (!artist) continue;
        out.push_back({ch.start_time.value_or(0.0), artist, name, ch.title, {}});
    }
    return out;
}

std::vector<ListedEntry> comments_to_tracks(const std::vector<CommentRecord>& comments) {
    std::vector<ListedEntry> found;
    for (const auto& c : comments) {
        // A leading mention is stripped and HTML entities decoded. Comments without a time, empty
        // after that, or about sound are skipped; a question only counts when it also holds " - ".
        UnicodeString body = MENTION_RE().replace_first(utrim(to_ustr(c.body)), UnicodeString());
        body = to_ustr(html_unescape(to_utf8(body)));
        if (body.isEmpty() || !c.t_ms || NOISE_RE().matches_anywhere(body)) continue;
        if (IDQ_RE().matches_anywhere(body) && body.indexOf(UnicodeString(u" - ")) < 0) continue;
        body = OUTSOON_RE().replace_first(body, UnicodeString());
        for (auto e : parse_tracklist_text(to_utf8(body))) {
            if (!e.artist || !e.title) continue;
            const UnicodeString title = to_ustr(*e.title);
            // Long titles, artists of over five words and titles of over twelve mark chat rather
            // than a track.
            if (ulength(title) > 70 || word_count(to_ustr(*e.artist)) > 5 ||
                word_count(title) > 12) {
                continue;
            }
            if (auto cut = TITLE_CUT_RE().search(title)) {
                const UnicodeString shortened = utrim(UnicodeString(title, 0, cut->start));
                if (!shortened.isEmpty()) e.title = to_utf8(shortened);
            }
            // The comment's millisecond time becomes the start, e.g. 83500 gives 83.5.
            e.start = static_cast<double>(*c.t_ms) / 1000.0;
            e.source = "reacties";
            found.push_back(std::move(e));
        }
    }
    return dedupe_listed(found);
}

// Entries are grouped by the first 8 normalized characters of the artist and the first 5 of the
// title, so "Deadmau5 - Strobe (Original Mix)" and "deadmau5 – Strobe" merge. Entries with neither
// artist nor title all fall into one group. The first of a group keeps its place, takes the
// earliest start, and takes the artist and title of the longest title.
std::vector<ListedEntry> dedupe_listed(const std::vector<ListedEntry>& entries) {
    std::vector<ListedEntry> kept;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (const auto& e : entries) {
        const std::string artist = _norm_name(e.artist.value_or("")).substr(0, 8);
        const std::string title = _norm_name(e.title.value_or("")).substr(0, 5);
        const auto key = std::make_pair(artist, title);
        auto it = index.find(key);
        if (it == index.end()) {
            index.emplace(key, kept.size());
            kept.push_back(e);
            continue;
        }
        ListedEntry& k = kept[it->second];
        if (e.start && (!k.start || *k.start > *e.start)) k.start = e.start;
        if (title_length(e) > title_length(k)) {
            k.title = e.title;
            k.artist = e.artist;
        }
    }
    // Timed entries come first in time order, and untimed ones follow in first-seen order.
    std::stable_sort(kept.begin(), kept.end(), [](const ListedEntry& a, const ListedEntry& b) {
        if (a.start && b.start) return *a.start < *b.start;
        return a.start.has_value() && !b.start.has_value();
    });
    return kept;
}

}  // namespace djcore::setid
