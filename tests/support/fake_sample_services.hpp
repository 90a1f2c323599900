#pragma once
// Genius's web API and the MusicBrainz web service as a local server for the originals search:
// answers are set per request, every request is recorded, a service can be made to fail.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "djcore/samples_source/services.hpp"
#include "support/local_http.hpp"

namespace korvel_test {

struct SeenServiceRequest {
    std::string service;  // "genius" or "musicbrainz"
    std::string what;     // the answer's key, see below
    std::string user_agent;
    std::string accept;
    std::string fmt;  // MusicBrainz's "fmt" parameter
    std::chrono::steady_clock::time_point at;
};

class FakeSampleServices {
  public:
    // Points the search at this server with no MusicBrainz spacing (a test of the spacing sets
    // it back) and refuses every other host.
    FakeSampleServices();
    ~FakeSampleServices();
    FakeSampleServices(const FakeSampleServices&) = delete;
    FakeSampleServices& operator=(const FakeSampleServices&) = delete;

    // Answer keys: "search|{q}" and "song|{id}" (Genius); "search|{query}" and
    // "recording|{id}|{inc}" (MusicBrainz). A request without an answer gets 404.
    void answer(const std::string& service, const std::string& what, const nlohmann::json& body);
    // Genius finds song `id` for the search `query` (with `title` in the hit when given) and
    // answers its page with these song relationships.
    void genius_song(const std::string& query, int id, const nlohmann::json& relationships,
                     const std::string& title = "");
    // Every request to the service answers 503 while set.
    void set_down(const std::string& service, bool down);
    // While held, requests are recorded and then wait for the release before answering.
    void hold(bool on);
    std::vector<SeenServiceRequest> requests() const;
    void clear_requests();
    std::string base() const { return server_.base(); }

  private:
    void handle(const std::string& service, const std::string& what, const httplib::Request& req,
                httplib::Response& res);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::map<std::string, bool> down_;
    bool held_ = false;
    std::condition_variable released_;
    std::vector<SeenServiceRequest> seen_;
    djcore::samples_source::ServiceConfig previous_;
    LocalHttpServer server_;
};

}  // namespace korvel_test
