/*
 * FakeSampleServices maps each Genius and MusicBrainz route on a local server to a key such as
 * "search|q" and passes it to handle. handle records the request, waits while held, and then
 * answers 503 if the service is down, otherwise the stored JSON for "service|key", otherwise 404.
 * The constructor saves the current service config, points it at this server and sets a strict
 * empty host map. The destructor releases held requests and restores both. Handler threads and the
 * test thread share answers, flags and the log under one mutex.
 */
#include "support/fake_sample_services.hpp"

#include "djcore/net/http.hpp"

namespace korvel_test {

namespace ss = djcore::samples_source;

FakeSampleServices::FakeSampleServices() : previous_(ss::service_config()) {
    auto& s = server_.server();
    // "/genius" for this process; "/api" for a child pointed here through KORVEL_HOST_MAP,
    // which keeps Genius's own path.
    for (const std::string prefix : {"/genius", "/api"}) {
        s.Get(prefix + "/search/song", [this](const httplib::Request& req, httplib::Response& res) {
            // For example, "/genius/search/song?q=abc" becomes the key "search|abc", the same key
            // genius_song stores.
            handle("genius", "search|" + req.get_param_value("q"), req, res);
        });
        s.Get(prefix + R"(/songs/(\d+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                  // The captured digits make the key; for example, "/genius/songs/42" becomes
                  // "song|42".
                  handle("genius", "song|" + std::string(req.matches[1]), req, res);
              });
    }
    s.Get("/ws/2/recording", [this](const httplib::Request& req, httplib::Response& res) {
        handle("musicbrainz", "search|" + req.get_param_value("query"), req, res);
    });
    s.Get(R"(/ws/2/recording/([^/]+))",
          [this](const httplib::Request& req, httplib::Response& res) {
              // For example, "/ws/2/recording/x?inc=y" becomes "recording|x|y". A bare
              // /ws/2/recording goes to the search route above instead.
              handle("musicbrainz",
                     "recording|" + std::string(req.matches[1]) + "|" + req.get_param_value("inc"),
                     req, res);
          });
    // All routes are registered before start, as LocalHttpServer requires.
    server_.start();
    ss::ServiceConfig config;
    config.genius_api = server_.base() + "/genius";
    config.musicbrainz_ws = server_.base() + "/ws/2";
    config.whosampled = "https://www.whosampled.com";
    // No MusicBrainz spacing, so tests do not wait between requests.
    config.musicbrainz_spacing_s = 0.0;
    ss::set_service_config(config);
    djcore::net::set_host_map({}, /*strict=*/true);
}

FakeSampleServices::~FakeSampleServices() {
    // Releases any handler still waiting on released_ first. Otherwise server_, destroyed after
    // this body, would stop and join while a handler is blocked.
    hold(false);
    ss::set_service_config(previous_);
    djcore::net::set_host_map({}, false);
}

void FakeSampleServices::answer(const std::string& service, const std::string& what,
                                const nlohmann::json& body) {
    std::lock_guard lock(mutex_);
    // A later answer for the same key replaces the earlier one. The body is kept as serialized
    // text.
    answers_[service + "|" + what] = body.dump();
}

void FakeSampleServices::genius_song(const std::string& query, int id,
                                     const nlohmann::json& relationships,
                                     const std::string& title) {
    nlohmann::json result = {{"id", id}};
    if (!title.empty()) result["title"] = title;
    const nlohmann::json hit = {{"type", "song"}, {"result", result}};
    // The search answer puts the hit under response.sections[0].hits. The song answer puts the
    // relationships under response.song.song_relationships.
    answer("genius", "search|" + query,
           {{"response", {{"sections", {{{"type", "song"}, {"hits", {hit}}}}}}}});
    answer("genius", "song|" + std::to_string(id),
           {{"response", {{"song", {{"song_relationships", relationships}}}}}});
}

void FakeSampleServices::set_down(const std::string& service, bool down) {
    std::lock_guard lock(mutex_);
    down_[service] = down;
}

void FakeSampleServices::hold(bool on) {
    {
        std::lock_guard lock(mutex_);
        held_ = on;
    }
    released_.notify_all();
}

std::vector<SeenServiceRequest> FakeSampleServices::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeSampleServices::clear_requests() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

void FakeSampleServices::handle(const std::string& service, const std::string& what,
                                const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // The request is recorded before the hold wait, so a test sees requests that are still held.
    seen_.push_back({service, what, req.get_header_value("User-Agent"),
                     req.get_header_value("Accept"), req.get_param_value("fmt"),
                     std::chrono::steady_clock::now()});
    // The wait gives up the mutex, so other handlers and the test's own calls proceed while this
    // one is held.
    released_.wait(lock, [this] { return !held_; });
    // operator[] inserts false for a service never set. Down is checked before the answers, so 503
    // wins even when an answer exists.
    if (down_[service]) {
        res.status = 503;
        return;
    }
    const auto it = answers_.find(service + "|" + what);
    if (it == answers_.end()) {
        res.status = 404;
        return;
    }
    res.set_content(it->second, "application/json");
}

}  // namespace korvel_test
