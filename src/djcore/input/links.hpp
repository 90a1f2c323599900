#pragma once
// The links a paste may hold: Spotify lists and tracks, and direct YouTube, SoundCloud and
// Deezer links, each kind in order of appearance.

#include <string>
#include <vector>

namespace djcore::input {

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

}  // namespace djcore::input
