#pragma once
// The web services of the originals search and how they are asked: where they live, who we say
// we are, and MusicBrainz's request spacing.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace djcore::samples_source {

struct ServiceConfig {
    std::string genius_api = "https://genius.com/api";
    std::string musicbrainz_ws = "https://musicbrainz.org/ws/2";
    std::string whosampled = "https://www.whosampled.com";
    // MusicBrainz asks for no more than about one request a second from one client.
    double musicbrainz_spacing_s = 1.1;
};

// The configuration in use; tests point the addresses at a local server.
ServiceConfig service_config();
void set_service_config(const ServiceConfig& config);

inline constexpr const char* MUSICBRAINZ_USER_AGENT = "Quillon/1.0 (persoonlijk DJ-gereedschap)";
inline constexpr const char* GENIUS_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";
inline constexpr double SERVICE_TIMEOUT_S = 20.0;

// GET genius_api + path_and_query; the body read as UTF-8 (bad bytes replaced) JSON. Throws on
// network errors, error statuses and bodies that are not JSON.
nlohmann::json genius_get(const std::string& path_and_query);
// GET musicbrainz_ws + "/" + path_and_query with "fmt=json" added, once the spacing since the
// previous MusicBrainz request of this process has passed. Throws like genius_get.
nlohmann::json musicbrainz_get(const std::string& path_and_query);

// Waits until the spacing since the previous call has passed and marks now as the latest
// request. The check, the wait and the update are one step under one lock, so two threads
// never go out closer together than the spacing.
void wait_for_musicbrainz_turn();

}  // namespace djcore::samples_source
