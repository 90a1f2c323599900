#pragma once
// How a wanted track is named and compared: the base file name, normalised texts and keys.

#include <array>
#include <string>
#include <string_view>

namespace djcore::download {

// Words that mark an unwanted version of a track.
inline constexpr std::array<std::string_view, 19> BAD_KW = {
    "live",   "cover",    "remix",  "sped up", "speed up",     "nightcore", "slowed",
    "reverb", "8 bit",    "8-bit",  "karaoke", "instrumental", "mashup",    "tutorial",
    "lesson", "reaction", "review", "snippet", "preview"};

// Lower case; every run of characters other than a-z and 0-9 becomes one blank; trimmed.
std::string _norm(std::string_view text);
// "artist title" without parts in (…) or […], normalised; non-ASCII letters disappear.
std::string _norm_track(std::string_view artist, std::string_view title);
// _safe("Artist - Title"), or _safe(title) without an artist.
std::string base_name(std::string_view artist, std::string_view title);

}  // namespace djcore::download
