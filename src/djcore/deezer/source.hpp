#pragma once
// Deezer as the download chain's lossless first source: a searched track or a pasted link,
// fetched with the user's own token by deemix and delivered as M4A (or the FLAC, when the
// conversion failed).

#include <filesystem>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"
#include "djcore/download/download.hpp"
#include "djcore/input/track_request.hpp"

namespace djcore::deezer {

// What a download without a token or without deemix gives as its reason.
inline constexpr const char* NO_TOKEN_REASON = "no Deezer token entered in the app";
inline constexpr const char* NO_ENV_REASON =
    "the deemix environment is missing (install deemix under Components)";

// A searched track as "Artist - Title.m4a" in `folder`: Skip when it (or its kept FLAC) is
// there, NoMatch when Deezer has no candidate. The token and interpreter are find_arl's and
// deezer_python's in the application.
download::DownloadResult download_one(const input::TrackRequest& request,
                                      const std::filesystem::path& folder, const LogFn& log,
                                      const std::optional<std::string>& arl,
                                      const std::optional<std::filesystem::path>& python);

// A pasted track, album or playlist link; the files keep deemix's names. Ok names the one file,
// or says "12 tracks (Deezer link)".
download::DownloadResult download_url(const std::string& link, const std::filesystem::path& folder,
                                      const LogFn& log, const std::optional<std::string>& arl,
                                      const std::optional<std::filesystem::path>& python);

}  // namespace djcore::deezer
