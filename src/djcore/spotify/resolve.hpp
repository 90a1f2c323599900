#pragma once
// Turns pasted text into track requests: Spotify playlists and albums through their public
// embed page, Spotify track links, YouTube / SoundCloud / Deezer links, "Artist - Title" lines.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/spotify/track_request.hpp"

namespace djcore::spotify {

inline constexpr const char* SPOTIFY_WEB = "https://open.spotify.com";

struct ResolveResult {
    std::vector<TrackRequest> requests;
    std::optional<std::string> set_name;
    std::optional<std::string> warning;
};

ResolveResult resolve_inputs(const std::string& text, const LogFn& log = print_log);

struct ListResult {
    std::vector<TrackRequest> items;
    std::optional<std::string> name;
};
// Reads a playlist or album from its public embed page; fetch errors reach the caller.
ListResult resolve_list(const std::string& kind, const std::string& list_id);

// (artist, title) from the public track page; fetch errors reach the caller.
std::pair<std::optional<std::string>, std::optional<std::string>> track_info(
    const std::string& track_id);

// The content of <meta property="PROP" content="..."> with HTML entities decoded.
std::optional<std::string> _meta(const std::string& page, const std::string& property);

// The links of each kind in order of appearance.
struct LinkMatch {
    std::string kind;  // "playlist"/"album" for lists, "" otherwise
    std::string id;    // Spotify IDs
    std::string url;   // direct links, trailing punctuation trimmed
};
std::vector<LinkMatch> find_list_links(const std::string& text);   // LIST_RE
std::vector<LinkMatch> find_track_links(const std::string& text);  // TRACK_RE
// source: "youtube" (YT_RE), "soundcloud" (SC_RE) or "deezer" (DZ_RE)
std::vector<LinkMatch> find_direct_links(const std::string& text, const std::string& source);
bool has_list_link(const std::string& text);

}  // namespace djcore::spotify
