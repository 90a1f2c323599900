/*
 * Builds, merges and writes the comment text that several features share. The credit helpers turn
 * SampleCredit entries into a samples or originals block. _merge_comment cuts out of the existing
 * comment every piece that starts with one of the given markers, then appends the new block.
 * tag_sample_metadata reads the file's comment, merges it and writes the result through
 * _apply_tags, giving the ID3 comment frame, the MP4 comment atom and the Vorbis COMMENT field the
 * same merged string.
 */
#include "djcore/tags/comments.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "djcore/common/utf8.hpp"
#include "djcore/tags/apply.hpp"
#include "djcore/tags/id3_frames.hpp"
#include "djcore/tags/mp4_atoms.hpp"
#include "djcore/tags/readers.hpp"

namespace djcore::tags {

namespace {

using detail::CMT_SEP;

// Characters left dangling at the end once a block is cut out: blanks, separators, dashes.
constexpr std::string_view TRAILING_ASCII = " \n\t|-";
constexpr std::string_view MIDDLE_DOT = "\u00B7";
constexpr std::string_view EM_DASH = "\u2014";
constexpr std::string_view EN_DASH = "\u2013";

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool starts_with(std::string_view s, std::string_view start) {
    return s.substr(0, start.size()) == start;
}

// Loops until no rule fires, so a mixed tail of blanks, middle dots and dashes goes in one call.
// The multi-byte marks are compared as whole UTF-8 sequences, so no character is cut in half.
std::string trim_trailing_junk(std::string text) {
    for (;;) {
        if (!text.empty() && TRAILING_ASCII.find(text.back()) != std::string_view::npos) {
            text.pop_back();
        } else if (ends_with(text, MIDDLE_DOT)) {
            text.resize(text.size() - MIDDLE_DOT.size());
        } else if (ends_with(text, EM_DASH)) {
            text.resize(text.size() - EM_DASH.size());
        } else {
            return text;
        }
    }
}

// Each piece runs from the marker to the next CMT_SEP after it, and that separator goes with it;
// with no separator after it, the piece runs to the end. The search restarts from the front after
// each cut, so every occurrence goes. An empty marker would be found at position zero forever,
// hence the early return.
std::string remove_marked_pieces(std::string text, std::string_view marker) {
    if (marker.empty()) return text;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
        const std::size_t sep = text.find(CMT_SEP, at + marker.size());
        if (sep == std::string::npos) {
            text.erase(at);
        } else {
            text.erase(at, sep + CMT_SEP.size() - at);
        }
    }
    return text;
}

// En dashes and blanks at both ends go, so an empty artist leaves just the title.
std::string trim_credit(std::string_view s) {
    for (;;) {
        if (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        else if (starts_with(s, EN_DASH))
            s.remove_prefix(EN_DASH.size());
        else
            break;
    }
    for (;;) {
        if (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        else if (ends_with(s, EN_DASH))
            s.remove_suffix(EN_DASH.size());
        else
            break;
    }
    return std::string(s);
}

std::string credit_text(const SampleCredit& s) {
    // With an empty artist the format gives a blank, an en dash and the title, and trimming leaves
    // just the title. With both fields empty the credit is the empty text.
    std::string text = trim_credit(fmt::format("{} {} {}", s.artist, EN_DASH, s.title));
    if (!s.kind.empty() && s.kind != "sample") text += fmt::format(" ({})", s.kind);
    return text;
}

}  // namespace

std::string _merge_comment(std::string_view existing, std::string_view block,
                           std::span<const std::string_view> markers) {
    std::string text(existing);
    // Markers are applied one after another, so a piece is removed whichever marker it begins
    // with.
    for (std::string_view marker : markers) text = remove_marked_pieces(std::move(text), marker);
    text = trim_trailing_junk(std::move(text));
    const std::string trimmed = strip(block);
    if (trimmed.empty()) return text;
    if (text.empty()) return trimmed;
    return text + std::string(CMT_SEP) + trimmed;
}

std::string format_samples_comment(const std::vector<SampleCredit>& samples,
                                   std::string_view direction) {
    if (samples.empty()) return {};
    std::vector<std::string> credits;
    for (const SampleCredit& s : samples) credits.push_back(credit_text(s));
    // Any direction other than "original" lists the credits as the tracks that sample this one.
    if (direction != "original") return originals_block(credits);
    // Two credits give SAMPLES_MARKER, a blank, then both credits joined by "; ".
    return fmt::format("{} {}", SAMPLES_MARKER, fmt::join(credits, "; "));
}

std::string originals_block(const std::vector<std::string>& sampled_in) {
    if (sampled_in.empty()) return std::string(ORIGINALS_SOURCE_BLOCK);
    return fmt::format("{} {} gesampled in: {}", ORIGINALS_MARKER, EM_DASH,
                       fmt::join(sampled_in, "; "));
}

std::optional<std::string> tag_sample_metadata(const std::filesystem::path& path,
                                               std::string_view block, const LogFn& log,
                                               std::span<const std::string_view> markers) {
    std::error_code ec;
    // A missing path, a directory or a failed status check gives nothing without touching the
    // file.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const std::string merged = _merge_comment(_read_comment(path), block, markers);
    try {
        const bool written = _apply_tags(
            path, [&](TagLib::ID3v2::Tag& t) { set_id3_comment(t, merged); },
            [&](TagLib::MP4::Tag& t) { set_mp4_text(t, mp4::COMMENT, merged); },
            [&](VorbisTags& t) { t.set(vorbis::COMMENT, merged); });
        // A false result gives nothing, as an error does, but writes no log line.
        if (!written) return std::nullopt;
    } catch (const std::exception& e) {
        if (log)
            log(fmt::format("  skipping comment tag ({}): {}", path.filename().string(), e.what()));
        return std::nullopt;
    }
    return merged;
}

}  // namespace djcore::tags
