#pragma once
// Turning track requests into audio files in a set folder: direct links, or a search on
// Deezer (when usable), YouTube and SoundCloud with ranked candidates.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/input/track_request.hpp"

namespace djcore::download {

struct DownloadResult {
    std::string status;  // "ok", "skip", "fail" ("nomatch" only inside the search step)
    std::string name;
    std::optional<std::string> error;
    bool operator==(const DownloadResult&) const = default;
};

struct DownloadOptions {
    std::string format = "mp3";
    std::string bitrate = "320K";
    std::optional<std::string> cookie_browser;  // "chrome" or nothing
    std::string source = "youtube";             // "deezer" or anything else (YouTube)
};

// The Deezer source registers itself here; without it Deezer requests fall back to YouTube
// and Deezer links fail with a clear message.
struct DeezerHooks {
    std::function<DownloadResult(const input::TrackRequest&, const std::filesystem::path&,
                                 const LogFn&)>
        download_one;
    std::function<DownloadResult(const std::string& url, const std::filesystem::path&,
                                 const LogFn&)>
        download_url;
};
void set_deezer_hooks(DeezerHooks hooks);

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

DownloadResult _search_download(const std::string& prefix, const std::string& label,
                                const std::string& artist, const std::string& title,
                                const std::string& base, const std::filesystem::path& folder,
                                const DownloadOptions& options, std::optional<double> duration);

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
