#pragma once
// One wanted track, in one of four forms: a Spotify list item (id?, artist?, title?), a
// Spotify track (id), a direct link (url, direct_source) or a search (artist, title).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace djcore::input {

struct TrackRequest {
    std::optional<std::string> id;
    std::optional<std::string> artist;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> direct_source;  // "youtube", "soundcloud" or "deezer"
    std::optional<double> duration;            // target length in seconds, when known

    bool operator==(const TrackRequest&) const = default;

    static TrackRequest spotify(std::optional<std::string> id, std::optional<std::string> artist,
                                std::optional<std::string> title);
    static TrackRequest direct(std::string url, std::string source);
    static TrackRequest search(std::string artist, std::string title);

    // Only the fields the form has; absent values of a Spotify form are null.
    nlohmann::ordered_json to_json() const;
};

}  // namespace djcore::input
