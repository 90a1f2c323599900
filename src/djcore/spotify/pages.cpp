/*
 * Reads Spotify's public pages without logging in. resolve_list fetches a playlist or album embed
 * page and takes the JSON from its __NEXT_DATA__ script. It searches that JSON depth-first for the
 * first non-empty trackList and for the first name that sits beside a trackList key; each object
 * in the list becomes a ListItem. track_info reads a track page's og:title and og:description meta
 * tags. Fetch errors propagate, and a page without the script or with unparsable JSON gives an
 * empty result.
 */
#include "djcore/spotify/pages.hpp"

#include <nlohmann/json.hpp>

#include "djcore/common/html.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/tools/web.hpp"

namespace djcore::spotify {

namespace {

using nlohmann::ordered_json;

const Regex& NEXT_DATA_RE() {
    // The lazy group ends at the first </script> after the opening tag.
    static const Regex re(R"(<script id="__NEXT_DATA__"[^>]*>(.*?)</script>)", false, true);
    return re;
}

// Depth-first in key order; an object's own trackList is checked before its children, and an empty
// or non-array trackList is passed over.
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

// A name counts only on an object that also has a trackList key, even an empty one; names of other
// objects are passed over.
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

// Missing, non-string and blank-after-trimming values all give nothing.
std::optional<std::string> trimmed_text(const ordered_json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    std::string v = utrim(it->get<std::string>());
    if (v.empty()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> _meta(const std::string& page, const std::string& property) {
    // Only this exact attribute order with double quotes matches; the value ends at the next
    // double quote and is decoded only afterwards.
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
    // The regex runs on Unicode text, and the captured JSON is converted back to UTF-8 for
    // parsing.
    const auto script = NEXT_DATA_RE().search(to_ustr(page));
    if (!script) return result;
    ordered_json data;
    try {
        data = ordered_json::parse(to_utf8(*script->groups[1]));
    } catch (const std::exception&) {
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
                // Only spotify:track: URIs give an id, the part after the last colon; an item with
                // another URI is still kept, just without an id.
                if (u.rfind("spotify:track:", 0) == 0) id = u.substr(u.rfind(':') + 1);
            }
            // subtitle is taken as the artist and title as the title.
            result.items.push_back(
                {id, trimmed_text(item, "subtitle"), trimmed_text(item, "title")});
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
        // The part of the description before the first " · " is taken as the artist; without that
        // separator the whole description is.
        const auto dot = desc->find(" · ");
        artist = utrim(dot == std::string::npos ? *desc : desc->substr(0, dot));
    }
    return {artist, title};
}

}  // namespace djcore::spotify
