#pragma once
// Fetching a mix: a local file as it is, or a link downloaded once with its description,
// chapters and metadata into a small cache of recently used sets.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "djcore/common/callbacks.hpp"
#include "djcore/setid/set_records.hpp"

namespace djcore::setid {

// The legacy support folder's "sets-cache": one folder per fetched link.
std::filesystem::path SETS_CACHE();

// A web link (http:// or https://, any case) with no white space inside.
bool is_url(std::string_view text);

// The container's duration as ffprobe reports it, without decoding; 0.0 on any failure.
double probe_duration(const std::filesystem::path& path);

// The cache folder name of a link: the first 12 hex digits of SHA-1 of the trimmed link.
std::string set_cache_name(std::string_view url);

// "[download]  42.0% of ~ 85.12MiB at  2.10MiB/s ETA 00:31" -> (0.42, 31).
struct DownloadProgress {
    double fraction = 0.0;
    std::optional<double> remaining;
};
std::optional<DownloadProgress> parse_download_progress(const std::string& line);

// "01:23" -> 83, "1:02:03" -> 3723; anything else gives nothing.
std::optional<double> parse_clock_seconds(std::string_view text);

// Keeps the `keep` most recently used folders of `cache`; errors are ignored.
void trim_sets_cache(const std::filesystem::path& cache, int keep = CACHE_KEEP);

// The mix with its metadata. Throws djcore::Error with a message for the user on a missing
// file or a failed download.
SetInfo fetch_set(const std::string& source, const LogFn& log,
                  const std::optional<std::string>& cookies_browser = std::nullopt,
                  const FractionFn& progress = nullptr);

}  // namespace djcore::setid
