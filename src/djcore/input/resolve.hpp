#pragma once
// Turns pasted text into track requests: Spotify playlists and albums through their public
// embed page, Spotify track links, YouTube / SoundCloud / Deezer links, "Artist - Title" lines.

#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/input/track_request.hpp"

namespace djcore::input {

struct ResolveResult {
    std::vector<TrackRequest> requests;
    std::optional<std::string> set_name;
    std::optional<std::string> warning;
};

ResolveResult resolve_inputs(const std::string& text, const LogFn& log = print_log);

}  // namespace djcore::input
