/*
 * Turns identified items and fetched set info into outputs: case-insensitively deduplicated
 * "Artist - Title" lines, a timed tracklist text, a filesystem-safe set name, and a short WAV
 * preview clip cut with ffmpeg. The helpers above the public functions work on ICU strings, so
 * folding, trimming and length cuts count code points rather than bytes. items_to_tracklist takes
 * its clock texts from _fmt_t, and preview_clip uses probe_duration to judge whether ffmpeg really
 * produced audio. The functions share no state.
 */
#include "djcore/setid/set_output.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "djcore/common/clock.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/process/process.hpp"
#include "djcore/setid/set_fetch.hpp"
#include "djcore/setid/set_times.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::setid {

namespace fs = std::filesystem;

namespace {

// Full Unicode case folding gives the key items_to_lines compares, so "ABBA - SOS" and "abba -
// sos" count as one line.
std::string folded(const std::string& text) {
    icu::UnicodeString u = to_ustr(text);
    u.foldCase();
    return to_utf8(u);
}

// Fallback name when there is no usable title; the date is taken from local time.
std::string dated_name() {
    return "Set " + local_time_text("%Y-%m-%d");
}

// Only space and tab count as blanks here; a line feed at the end survives rtrim_blanks.
bool is_blank(UChar32 c) {
    return c == ' ' || c == '\t';
}

// Walks back from the end past blanks and copies the rest; an all-blank string becomes empty.
icu::UnicodeString rtrim_blanks(icu::UnicodeString s) {
    int end = s.length();
    while (end > 0 && is_blank(s.charAt(end - 1))) --end;
    return icu::UnicodeString(s, 0, end);
}

// An opening bracket near the end that the cut left unclosed goes, with what follows it.
icu::UnicodeString drop_open_bracket(const icu::UnicodeString& s) {
    // The later of the last '(' and the last '[' decides, and it is dropped only when no matching
    // close follows it: "Live at Club (Amster" becomes "Live at Club", while "Mix (Live)" stays.
    const int round = s.lastIndexOf(u'(');
    const int square = s.lastIndexOf(u'[');
    const int at = std::max(round, square);
    if (at < 0) return s;
    const UChar close = at == round ? u')' : u']';
    if (s.indexOf(close, at) >= 0) return s;
    return rtrim_blanks(icu::UnicodeString(s, 0, at));
}

}  // namespace

// Items are walked in order, and the first spelling of each folded line wins. When `only` is
// given, any index outside it is skipped, so an empty set yields no lines.
std::vector<std::string> items_to_lines(const std::vector<Item>& items,
                                        const std::optional<std::set<std::size_t>>& only) {
    std::vector<std::string> lines;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.unknown || it.title.empty() || (only && !only->count(i))) continue;
        const std::string line = it.artist.empty() ? it.title : it.artist + " - " + it.title;
        if (seen.insert(folded(line)).second) lines.push_back(line);
    }
    return lines;
}

// The header is the title, an uploader line after "door", the link and a blank line. Known items
// get "  (?)" unless the confidence is "hoog" or "lijst". The final trim plus one line feed means
// no items and no info give just "\n".
std::string items_to_tracklist(const std::vector<Item>& items, const SetInfo* info) {
    std::string text;
    if (info) {
        text += info->title + "\n";
        if (info->uploader) text += "door " + *info->uploader + "\n";
        if (info->url) text += *info->url + "\n";
        text += "\n";
    }
    for (const auto& it : items) {
        if (it.unknown) {
            text +=
                fmt::format("{}  ID - ID  (onbekend tot {})\n", _fmt_t(it.start), _fmt_t(it.end));
            continue;
        }
        text += fmt::format("{}  {} - {}", _fmt_t(it.start), it.artist, it.title);
        if (it.confidence != "hoog" && it.confidence != "lijst") text += "  (?)";
        if (it.source == "beschrijving" || it.source == "reacties")
            text += "  [uit " + it.source + "]";
        text += "\n";
    }
    return utrim(text) + "\n";
}

std::string set_name_from_info(const SetInfo* info, int max_length) {
    if (!info || info->title.empty()) return dated_name();
    icu::UnicodeString name = to_ustr(info->title);
    int cut = -1;
    // The earliest of '|', '@' and '#' marks where the title's tail may begin.
    for (UChar mark : {u'|', u'@', u'#'}) {
        const int at = name.indexOf(mark);
        if (at >= 0 && (cut < 0 || at < cut)) cut = at;
    }
    // The cut is taken only when text remains before the mark: "Boiler Room | Berlin" becomes
    // "Boiler Room", but "#42 Deep House" keeps its whole title.
    if (cut >= 0) {
        const icu::UnicodeString before = utrim(icu::UnicodeString(name, 0, cut));
        if (!before.isEmpty()) name = rtrim_blanks(icu::UnicodeString(name, 0, cut));
    }
    // A title over max_length code points is cut to that length, loses a dangling open bracket,
    // then loses everything from its last space on; with no space past the first character the cut
    // text stays as it is.
    if (name.countChar32() > max_length) {
        name = to_ustr(ucut(to_utf8(name), max_length));
        name = drop_open_bracket(name);
        const int blank = name.lastIndexOf(u' ');
        if (blank > 0) name = icu::UnicodeString(name, 0, blank);
    }
    // After _safe, leading and trailing spaces, dots, hyphens and commas are stripped; a name made
    // only of those falls back to the dated name.
    std::string safe = tools::_safe(to_utf8(name));
    const auto keep = safe.find_first_not_of(" .-,");
    if (keep == std::string::npos) return dated_name();
    safe = safe.substr(keep, safe.find_last_not_of(" .-,") - keep + 1);
    return safe;
}

std::optional<fs::path> preview_clip(const fs::path& audio, double start, double seconds) {
    std::string pattern = (fs::temp_directory_path() / "setid-preview-XXXXXX.wav").string();
    // mkstemps makes a unique file while keeping the 4-character ".wav" suffix; the descriptor is
    // closed at once and ffmpeg overwrites the file because of -y.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    const fs::path clip = pattern;
    try {
        process::_run({tools::FFMPEG(), "-v", "quiet", "-y", "-ss", fmt::format("{:.2f}", start),
                       "-t", fmt::format("{:.2f}", seconds), "-i", fs::absolute(audio).string(),
                       "-vn", "-ac", "2", "-ar", "44100", clip.string()},
                      {.timeout = 120});
    } catch (const std::exception&) {
        // Judged by the file below, like any other failure of ffmpeg.
    }
    // ffmpeg's WAV header alone can be longer than 44 bytes (an encoder note): a clip must
    // also play for some time.
    std::error_code ec;
    // file_size reports an error through ec for a missing file, so the !ec test rejects it. The
    // file is removed on every failure path, so the caller only has to delete a returned clip.
    if (fs::file_size(clip, ec) > 44 && !ec && probe_duration(clip) > 0) return clip;
    fs::remove(clip, ec);
    return std::nullopt;
}

}  // namespace djcore::setid
