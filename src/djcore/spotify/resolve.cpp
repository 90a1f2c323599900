/*
 * Turns pasted text into a deduplicated list of track requests. resolve_inputs collects, in this
 * order, the tracks of every Spotify playlist or album link, each Spotify track link, each
 * YouTube, SoundCloud or Deezer link, and each artist-title line, then keeps the first request for
 * each key. List tracks come from the public embed page; fetch errors are caught per list and
 * logged. The link finders match regexes on Unicode text and convert the matches back to UTF-8.
 */
#include "djcore/spotify/resolve.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "djcore/common/html.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/setid/tracklist_text.hpp"
#include "djcore/tools/web.hpp"

namespace djcore::spotify {

namespace {

using nlohmann::ordered_json;

// Case-sensitive, unanchored: a Spotify link counts with or without a scheme.
const Regex& TRACK_RE() {
    // Ids are ASCII letters and digits only, so a query string after the id is not captured.
    static const Regex re(R"(open\.spotify\.com/track/([A-Za-z0-9]+))");
    return re;
}
const Regex& LIST_RE() {
    // Group 1 is the kind, used as the embed path segment; group 2 is the id.
    static const Regex re(R"(open\.spotify\.com/(playlist|album)/([A-Za-z0-9]+))");
    return re;
}
const Regex& YT_RE() {
    // \S+ runs to the next whitespace, so trailing punctuation is captured and then removed by
    // trim_link.
    static const Regex re(R"(https?://(?:(?:www|music|m)\.)?(?:youtube\.com|youtu\.be)/\S+)");
    return re;
}
const Regex& SC_RE() {
    // The same shape for SoundCloud, including its on. short-link host.
    static const Regex re(R"(https?://(?:(?:www|m|on)\.)?soundcloud\.com/\S+)");
    return re;
}
const Regex& DZ_RE() {
    // Deezer's site and its share-link hosts.
    static const Regex re(
        R"(https?://(?:www\.)?(?:deezer\.com|deezer\.page\.link|link\.deezer\.com|dzr\.page\.link)/\S+)");
    return re;
}
const Regex& NEXT_DATA_RE() {
    static const Regex re(R"(<script id="__NEXT_DATA__"[^>]*>(.*?)</script>)", false, true);
    return re;
}

// Links in prose often end with punctuation that is not part of them.
std::string trim_link(std::string url) {
    while (!url.empty() && std::string_view(").,>\"'").find(url.back()) != std::string_view::npos) {
        url.pop_back();
    }
    return url;
}

// Returns the first non-empty trackList array found depth-first in key order.
const ordered_json* find_track_list(const ordered_json& node) {
    if (node.is_object()) {
        auto it = node.find("trackList");
        if (it != node.end() && it->is_array() && !it->empty()) return &*it;
        for (const auto& [key, value] : node.items()) {
            if (auto* found = find_track_list(value)) return found;
        }
    } else if (node.is_array()) {
        for (const auto& value : node) {
            if (auto* found = find_track_list(value)) return found;
        }
    }
    return nullptr;
}

// A name counts only on an object that also has a trackList key.
std::optional<std::string> find_list_name(const ordered_json& node) {
    if (node.is_object()) {
        auto name = node.find("name");
        if (name != node.end() && name->is_string() && !name->get<std::string>().empty() &&
            node.contains("trackList")) {
            return name->get<std::string>();
        }
        for (const auto& [key, value] : node.items()) {
            if (auto found = find_list_name(value)) return found;
        }
    } else if (node.is_array()) {
        for (const auto& value : node) {
            if (auto found = find_list_name(value)) return found;
        }
    }
    return std::nullopt;
}

// Missing, non-string and blank values all give nothing.
std::optional<std::string> trimmed_text(const ordered_json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    std::string v = utrim(it->get<std::string>());
    if (v.empty()) return std::nullopt;
    return v;
}

// The deduplication key prefers a URL, then an id, then artist and title with "None" for a missing
// part. Requests with equal ids and no URL collapse into one, and so do text lines with the same
// artist and title.
std::string request_key(const TrackRequest& r) {
    if (r.url) return "url:" + *r.url;
    if (r.id) return "id:" + *r.id;
    return r.artist.value_or("None") + "|" + r.title.value_or("None");
}

std::vector<LinkMatch> direct_matches(const Regex& re, const std::string& text) {
    std::vector<LinkMatch> out;
    for (const auto& m : re.find_all(to_ustr(text))) {
        // A direct link carries only the trimmed whole match as its URL, with empty kind and id.
        out.push_back({"", "", trim_link(to_utf8(*m.groups[0]))});
    }
    return out;
}

}  // namespace

std::vector<LinkMatch> find_list_links(const std::string& text) {
    std::vector<LinkMatch> out;
    for (const auto& m : LIST_RE().find_all(to_ustr(text))) {
        // Kind and id are filled in and the URL is left empty.
        out.push_back({to_utf8(*m.groups[1]), to_utf8(*m.groups[2]), ""});
    }
    return out;
}

std::vector<LinkMatch> find_track_links(const std::string& text) {
    std::vector<LinkMatch> out;
    // Only the id is filled in.
    for (const auto& m : TRACK_RE().find_all(to_ustr(text)))
        out.push_back({"", to_utf8(*m.groups[1]), ""});
    return out;
}

// An unknown source name gives no links.
std::vector<LinkMatch> find_direct_links(const std::string& text, const std::string& source) {
    if (source == "youtube") return direct_matches(YT_RE(), text);
    if (source == "soundcloud") return direct_matches(SC_RE(), text);
    if (source == "deezer") return direct_matches(DZ_RE(), text);
    return {};
}

bool has_list_link(const std::string& text) {
    // True when the text holds at least one playlist or album link.
    return LIST_RE().matches_anywhere(to_ustr(text));
}

std::optional<std::string> _meta(const std::string& page, const std::string& property) {
    const std::string open = "<meta property=\"" + property + "\" content=\"";
    const auto start = page.find(open);
    if (start == std::string::npos) return std::nullopt;
    const auto from = start + open.size();
    const auto end = page.find('"', from);
    if (end == std::string::npos) return std::nullopt;
    return html_unescape(page.substr(from, end - from));
}

ListResult resolve_list(const std::string& kind, const std::string& list_id) {
    const std::string page =
        tools::_fetch(std::string(SPOTIFY_WEB) + "/embed/" + kind + "/" + list_id);
    ListResult result;
    const auto script = NEXT_DATA_RE().search(to_ustr(page));
    if (!script) return result;
    ordered_json data;
    try {
        data = ordered_json::parse(to_utf8(*script->groups[1]));
    } catch (const std::exception&) {
        // Unparsable JSON gives an empty result, not an error.
        return result;
    }
    result.name = find_list_name(data);
    if (const ordered_json* list = find_track_list(data)) {
        for (const auto& item : *list) {
            if (!item.is_object()) continue;
            std::optional<std::string> id;
            auto uri = item.find("uri");
            if (uri != item.end() && uri->is_string()) {
                const std::string u = uri->get<std::string>();
                if (u.rfind("spotify:track:", 0) == 0) id = u.substr(u.rfind(':') + 1);
            }
            // subtitle goes in as the artist and title as the title; an item without a track URI
            // is passed with no id.
            result.items.push_back(TrackRequest::spotify(id, trimmed_text(item, "subtitle"),
                                                         trimmed_text(item, "title")));
        }
    }
    return result;
}

std::pair<std::optional<std::string>, std::optional<std::string>> track_info(
    const std::string& track_id) {
    const std::string page = tools::_fetch(std::string(SPOTIFY_WEB) + "/track/" + track_id);
    const auto title = _meta(page, "og:title");
    std::optional<std::string> artist;
    if (const auto desc = _meta(page, "og:description")) {
        const auto dot = desc->find(" · ");
        // The part before the first " · " is taken as the artist, or the whole description when
        // that separator is missing.
        artist = utrim(dot == std::string::npos ? *desc : desc->substr(0, dot));
    }
    return {artist, title};
}

ResolveResult resolve_inputs(const std::string& text, const LogFn& log) {
    ResolveResult result;
    std::vector<TrackRequest> all;

    for (const auto& list : find_list_links(text)) {
        log("Reading playlist/album via public page (" + list.kind + ") ...");
        ListResult got;
        try {
            // Lists are read one at a time; a failed list is logged and adds nothing, while the
            // other inputs still resolve.
            got = resolve_list(list.kind, list.id);
        } catch (const std::exception& e) {
            log(std::string("  could not read the list: ") + e.what());
        }
        // The first list that carries a name supplies the set name.
        if (got.name && !result.set_name) result.set_name = got.name;
        if (!got.items.empty()) {
            log(fmt::format("  {} tracks found.", got.items.size()));
            // 100 or more items is treated as a cut-off list; each such list rewrites the same
            // warning.
            if (got.items.size() >= 100) {
                result.warning =
                    "Spotify publicly shows at most ~100 tracks. Does the playlist have more? "
                    "Copy the rest in the Spotify desktop app (select all, copy) and paste those "
                    "links here as well.";
            }
            all.insert(all.end(), got.items.begin(), got.items.end());
        }
    }

    for (const auto& track : find_track_links(text)) {
        // A track link supplies only its id; artist and title stay empty.
        all.push_back(TrackRequest::spotify(track.id, std::nullopt, std::nullopt));
    }

    // Sources are walked in a fixed order, so one source's requests stay together.
    for (const char* source : {"youtube", "soundcloud", "deezer"}) {
        for (const auto& link : find_direct_links(text, source)) {
            all.push_back(TrackRequest::direct(link.url, source));
            log(std::string("Direct ") + source + " link added.");
        }
    }

    // Only lines with both artist and title become search requests.
    const auto lines = setid::parse_text_tracks(text);
    if (!lines.empty()) {
        for (const auto& t : lines) all.push_back(TrackRequest::search(t.artist, t.title));
        log(fmt::format("{} tracks from pasted text (artist - title).", lines.size()));
    }

    std::set<std::string> seen;
    for (auto& r : all) {
        // The first request per key is kept and the order is preserved, so a list track beats the
        // same id from a later track link.
        if (seen.insert(request_key(r)).second) result.requests.push_back(std::move(r));
    }
    return result;
}

}  // namespace djcore::spotify
