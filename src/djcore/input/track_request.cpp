/*
 * Builds the three kinds of track request and writes each one back as JSON holding only the fields
 * of its form.
 */
#include "djcore/input/track_request.hpp"

namespace djcore::input {

namespace {

// An absent value becomes JSON null instead of a missing key.
nlohmann::ordered_json opt(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

TrackRequest TrackRequest::spotify(std::optional<std::string> id, std::optional<std::string> artist,
                                   std::optional<std::string> title) {
    TrackRequest r;
    r.id = std::move(id);
    r.artist = std::move(artist);
    r.title = std::move(title);
    return r;
}

TrackRequest TrackRequest::direct(std::string url, std::string source) {
    TrackRequest r;
    r.url = std::move(url);
    r.direct_source = std::move(source);
    return r;
}

TrackRequest TrackRequest::search(std::string artist, std::string title) {
    TrackRequest r;
    r.artist = std::move(artist);
    r.title = std::move(title);
    return r;
}

nlohmann::ordered_json TrackRequest::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // The form is read from which fields are set. A url means a direct link. An id, or neither
    // artist nor title, means the Spotify form with all three keys. Anything else is a search, so
    // search("A","B") gives {"artist":"A","title":"B"}.
    if (url) {
        j["url"] = *url;
        j["direct_source"] = opt(direct_source);
    } else if (id || (!artist && !title)) {
        j["id"] = opt(id);
        j["artist"] = opt(artist);
        j["title"] = opt(title);
    } else {
        j["artist"] = opt(artist);
        j["title"] = opt(title);
    }
    if (duration) j["duration"] = *duration;
    return j;
}

}  // namespace djcore::input
