#pragma once
// Listeners' timed comments of a SoundCloud upload, through SoundCloud's public web API with
// the client id that the downloader has cached.

#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/setid/tracklist_text.hpp"

namespace djcore::setid {

inline constexpr const char* SC_API_BASE = "https://api-v2.soundcloud.com";

// Up to `max_pages` pages of comments in the API's order; empty without client id or track
// id; on the first failing page, what was read so far.
std::vector<CommentRecord> fetch_sc_comments(const std::string& track_id, const LogFn& log,
                                             int max_pages = 6);

// The client id in yt-dlp's SoundCloud cache, or nothing.
std::optional<std::string> _sc_client_id();

}  // namespace djcore::setid
