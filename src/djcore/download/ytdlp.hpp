#pragma once
// The yt-dlp command lines of the download chain: flat searches, link metadata and the audio
// download itself. Argument vectors only; yt-dlp is found through the tool layer.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/download/rank.hpp"

namespace djcore::download {

// "ytsearch5:Artist Title audio" and the like.
std::vector<Candidate> ytdlp_search(const std::string& prefix, const std::string& term);

struct LinkMeta {
    std::optional<std::string> artist;
    std::optional<std::string> title;
    std::optional<double> duration;
};
// Metadata of a link without downloading it; all missing when yt-dlp fails.
LinkMeta ytdlp_link_meta(const std::string& url);

// The exact argument list of one audio download into folder/base.<format>.
std::vector<std::string> ytdlp_download_args(const std::string& ytdlp, const std::string& ffmpeg,
                                             const std::filesystem::path& folder,
                                             const std::string& base, const std::string& format,
                                             const std::string& bitrate,
                                             const std::optional<std::string>& cookie_browser,
                                             const std::string& url);

// Downloads; nothing on success (exit 0 and a target over 100 000 bytes), else the error:
// yt-dlp's last error line cut to 200 characters, or "unknown error".
std::optional<std::string> _ytdlp_download(const std::string& url,
                                           const std::filesystem::path& folder,
                                           const std::string& base, const std::string& format,
                                           const std::string& bitrate,
                                           const std::optional<std::string>& cookie_browser);

}  // namespace djcore::download
