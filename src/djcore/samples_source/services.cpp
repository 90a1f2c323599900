/*
 * Keeps the service addresses in a mutex-guarded configuration and fetches JSON from Genius and
 * MusicBrainz with the matching user agent and SERVICE_TIMEOUT_S. Each MusicBrainz request first
 * passes wait_for_musicbrainz_turn, which spaces requests across the whole process.
 */
#include "djcore/samples_source/services.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "djcore/common/utf8.hpp"
#include "djcore/net/http.hpp"

namespace djcore::samples_source {

namespace {

std::mutex config_mutex;
ServiceConfig current_config;

nlohmann::json get_json(const std::string& url, const char* user_agent) {
    const auto response = net::get(url, SERVICE_TIMEOUT_S,
                                   {{"User-Agent", user_agent}, {"Accept", "application/json"}});
    return nlohmann::json::parse(to_valid_utf8(response.body));
}

}  // namespace

ServiceConfig service_config() {
    std::lock_guard lock(config_mutex);
    // Returned by value, so a caller holds one consistent snapshot even if set_service_config runs
    // meanwhile.
    return current_config;
}

void set_service_config(const ServiceConfig& config) {
    std::lock_guard lock(config_mutex);
    current_config = config;
}

nlohmann::json genius_get(const std::string& path_and_query) {
    return get_json(service_config().genius_api + path_and_query, GENIUS_USER_AGENT);
}

nlohmann::json musicbrainz_get(const std::string& path_and_query) {
    // For example, "recording/x?inc=artists" gets "&fmt=json", and "recording/x" gets "?fmt=json".
    const char* joint = path_and_query.find('?') == std::string::npos ? "?" : "&";
    const std::string url =
        service_config().musicbrainz_ws + "/" + path_and_query + joint + "fmt=json";
    wait_for_musicbrainz_turn();
    return get_json(url, MUSICBRAINZ_USER_AGENT);
}

void wait_for_musicbrainz_turn() {
    using Clock = std::chrono::steady_clock;
    static std::mutex turn_mutex;
    // Empty until the first call, so that call never waits; if latest + spacing has already
    // passed, sleep_until returns at once.
    static std::optional<Clock::time_point> latest;
    const auto spacing = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(service_config().musicbrainz_spacing_s));
    std::lock_guard lock(turn_mutex);
    if (latest) std::this_thread::sleep_until(*latest + spacing);
    // The mark is the moment a request is let out, not the moment its answer arrives.
    latest = Clock::now();
}

}  // namespace djcore::samples_source
