#pragma once
// Spotify's public pages: a playlist or album through its embed page, a single track through
// its track page. No login; whatever the page shows is what there is.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace djcore::spotify {

inline constexpr const char* SPOTIFY_WEB = "https://open.spotify.com";

// One entry of a list as the page shows it; any part may be missing.
struct ListItem {
    std::optional<std::string> id;
    std::optional<std::string> artist;
    std::optional<std::string> title;
};

struct ListResult {
    std::vector<ListItem> items;
    std::optional<std::string> name;
};
// Reads a playlist or album from its public embed page; fetch errors reach the caller.
ListResult resolve_list(const std::string& kind, const std::string& list_id);

// (artist, title) from the public track page; fetch errors reach the caller.
std::pair<std::optional<std::string>, std::optional<std::string>> track_info(
    const std::string& track_id);

// The content of <meta property="PROP" content="..."> with HTML entities decoded.
std::optional<std::string> _meta(const std::string& page, const std::string& property);

}  // namespace djcore::spotify
