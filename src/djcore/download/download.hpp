#pragma once
// Turning track requests into audio files in a set folder: direct links, or a search on
// Deezer (when usable), YouTube and SoundCloud with ranked candidates.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/input/track_request.hpp"

namespace djcore::download {

enum class DownloadStatus {
    Ok,
    Skip,  // already in the set folder
    Fail,
    NoMatch,  // only inside the search step: the site had no candidate at all
};
// "ok", "skip", "fail", "nomatch": the words of logs and of the page.
std::string_view status_text(DownloadStatus status);

struct DownloadResult {
    DownloadStatus status = DownloadStatus::Fail;
    std::string name;
    std::optional<std::string> error;
    bool operator==(const DownloadResult&) const = default;
};

// The Deezer downloader as the download chain sees it (the Deezer module implements it).
class DeezerDownloader {
  public:
    virtual ~DeezerDownloader() = default;
    // A searched or Spotify track; NoMatch when Deezer does not have it.
    virtual DownloadResult download_one(const input::TrackRequest& request,
                                        const std::filesystem::path& folder, const LogFn& log) = 0;
    // A pasted Deezer link.
    virtual DownloadResult download_url(const std::string& url, const std::filesystem::path& folder,
                                        const LogFn& log) = 0;
};

struct DownloadOptions {
    std::string format = "mp3";
    std::string bitrate = "320K";
    std::optional<std::string> cookie_browser;  // "chrome" or nothing
    // The Deezer downloader when this build and machine have one (not owned). Pasted Deezer
    // links need it (without it they fail with a clear message); searched tracks try it first
    // only when the user chose Deezer as the source.
    DeezerDownloader* deezer = nullptr;
    bool search_deezer_first = false;
};

struct DownloadSummary {
    int ok = 0;
    int skip = 0;
    int fail = 0;
    std::vector<std::pair<input::TrackRequest, std::string>> failures;
};

DownloadSummary download_all(const std::vector<input::TrackRequest>& requests,
                             const std::filesystem::path& folder, const DownloadOptions& options,
                             const LogFn& log, const ProgressFn& progress = {});

DownloadResult download_one(const input::TrackRequest& request, const std::filesystem::path& folder,
                            const DownloadOptions& options, const LogFn& log);

// A site that yt-dlp can search, with the tag value that records it as a file's source.
struct SearchSite {
    std::string_view prefix;  // yt-dlp's search prefix
    std::string_view label;   // for the log
    std::string_view source;  // the source tag of a file found there
};
inline constexpr SearchSite YOUTUBE{"ytsearch", "YouTube", "youtube"};
inline constexpr SearchSite SOUNDCLOUD{"scsearch", "SoundCloud", "soundcloud"};

DownloadResult _search_download(const SearchSite& site, const std::string& artist,
                                const std::string& title, const std::string& base,
                                const std::filesystem::path& folder, const DownloadOptions& options,
                                std::optional<double> duration);

DownloadResult _download_direct(const input::TrackRequest& request,
                                const std::filesystem::path& folder, const DownloadOptions& options,
                                const LogFn& log);

// Deletes folder/<base>.* except `keep`; errors are ignored.
void _cleanup(const std::filesystem::path& folder, const std::string& base,
              const std::optional<std::filesystem::path>& keep = std::nullopt);

// Whether the folder already holds the track under an order-prefixed name (any audio ending).
bool _already_in_dir(const std::filesystem::path& folder, const std::string& artist,
                     const std::string& title);

}  // namespace djcore::download
