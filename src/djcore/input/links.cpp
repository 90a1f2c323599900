/*
 * Finds links in pasted text with regular expressions kept in function-local statics, built once
 * on first use. Matching runs on the text converted by to_ustr, and the captured groups come back
 * through to_utf8. The list and track finders return the captured Spotify ids; the direct finders
 * return the matched URL with its trailing punctuation cut off.
 */
#include "djcore/input/links.hpp"

#include <string_view>

#include "djcore/common/unicode.hpp"

namespace djcore::input {

namespace {

const Regex& TRACK_RE() {
    static const Regex re(R"(open\.spotify\.com/track/([A-Za-z0-9]+))");
    return re;
}
const Regex& LIST_RE() {
    static const Regex re(R"(open\.spotify\.com/(playlist|album)/([A-Za-z0-9]+))");
    return re;
}
const Regex& YT_RE() {
    static const Regex re(R"(https?://(?:(?:www|music|m)\.)?(?:youtube\.com|youtu\.be)/\S+)");
    return re;
}
const Regex& SC_RE() {
    static const Regex re(R"(https?://(?:(?:www|m|on)\.)?soundcloud\.com/\S+)");
    return re;
}
const Regex& DZ_RE() {
    static const Regex re(
        R"(https?://(?:www\.)?(?:deezer\.com|deezer\.page\.link|link\.deezer\.com|dzr\.page\.link)/\S+)");
    return re;
}

// Links in prose often end with punctuation that is not part of them.
std::string trim_link(std::string url) {
    // Closing parentheses, periods, commas, angle brackets and quotes at the end are removed one
    // by one, so a link ending in "a)." ends in "a".
    while (!url.empty() && std::string_view(").,>\"'").find(url.back()) != std::string_view::npos) {
        url.pop_back();
    }
    return url;
}

std::vector<LinkMatch> direct_matches(const Regex& re, const std::string& text) {
    std::vector<LinkMatch> out;
    for (const auto& m : re.find_all(to_ustr(text))) {
        // Each direct pattern ends in \S+, so a match runs up to the next whitespace, which is why
        // trailing punctuation is trimmed.
        out.push_back({"", "", trim_link(to_utf8(*m.groups[0]))});
    }
    return out;
}

}  // namespace

std::vector<LinkMatch> find_list_links(const std::string& text) {
    std::vector<LinkMatch> out;
    for (const auto& m : LIST_RE().find_all(to_ustr(text))) {
        out.push_back({to_utf8(*m.groups[1]), to_utf8(*m.groups[2]), ""});
    }
    return out;
}
std::vector<LinkMatch> find_track_links(const std::string& text) {
    std::vector<LinkMatch> out;
    for (const auto& m : TRACK_RE().find_all(to_ustr(text)))
        out.push_back({"", to_utf8(*m.groups[1]), ""});
    return out;
}
std::vector<LinkMatch> find_direct_links(const std::string& text, const std::string& source) {
    if (source == "youtube") return direct_matches(YT_RE(), text);
    if (source == "soundcloud") return direct_matches(SC_RE(), text);
    if (source == "deezer") return direct_matches(DZ_RE(), text);
    // Any other source name gives no links.
    return {};
}
bool has_list_link(const std::string& text) {
    return LIST_RE().matches_anywhere(to_ustr(text));
}

}  // namespace djcore::input
