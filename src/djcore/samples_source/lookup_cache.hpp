#pragma once
// The on-disk caches of the originals search: answers of the web services, which never change,
// kept as one JSON file per entry, and the previews' audio excerpts.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace djcore::samples_source {

inline constexpr double SAMPLES_MAX_AGE_S = 120.0 * 86400.0;
inline constexpr double MBART_MAX_AGE_S = 365.0 * 86400.0;

// Lower-case hexadecimal SHA-1 of the bytes.
std::string sha1_hex(std::string_view text);

// "samples-cache" in the legacy support folder (read at each call, so HOME decides).
std::filesystem::path cache_dir();
// Its "previews" subfolder.
std::filesystem::path preview_dir();

// "{kind}-{first 20 hex digits of SHA-1 of '{kind}:{key}'}.json".
std::string cache_file_name(std::string_view kind, std::string_view key);

// The stored value while its file is younger than `max_age_s` (by modification time); nothing
// when absent, expired or unreadable.
std::optional<nlohmann::json> cache_get(std::string_view kind, std::string_view key,
                                        double max_age_s);
// Stores the value; a cache that cannot be written only costs a later look-up, so failures
// are ignored.
void cache_put(std::string_view kind, std::string_view key, const nlohmann::ordered_json& value);

}  // namespace djcore::samples_source
