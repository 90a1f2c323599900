#pragma once
// Finding a track on Deezer without an account: the public web API's search, and a ranking
// by exact artist and title, duration and words that mark an unwanted version.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace djcore::deezer {

// The public web API and the public track pages. Tests send these hosts to a local server
// through the HTTP client's host map.
inline constexpr const char* DEEZER_API = "https://api.deezer.com";
inline constexpr const char* DEEZER_SITE = "https://www.deezer.com";

// Words that mark an unwanted version. Deezer titles name their versions ("Radio Edit",
// "Extended Mix"), so unlike the YouTube list this one also counts edits and extended mixes,
// unless the wanted title has the word too.
inline constexpr std::array<std::string_view, 19> BAD_KW = {
    "live",     "cover",      "remix",  "sped up", "speed up",     "nightcore", "slowed",
    "reverb",   "8 bit",      "8-bit",  "karaoke", "instrumental", "mashup",    "edit",
    "extended", "radio edit", "rework", "bootleg", "acoustic"};

struct Candidate {
    std::string id;
    std::string artist;  // "" when the API names none
    std::string title;
    std::optional<double> duration;  // seconds
    std::string isrc;
    std::string url;  // the API's link, else the public track page
    bool operator==(const Candidate&) const = default;
};

// Up to `n` candidates in the API's order; nothing on any failure (network, status, JSON).
std::vector<Candidate> deezer_search(const std::string& artist, const std::string& title,
                                     int n = 8);

// The score of the candidate at `index` of the API's answer.
int _score(const Candidate& c, std::size_t index, std::string_view artist, std::string_view title,
           std::optional<double> target_duration);
// Highest score first; equal scores keep the API's order.
std::vector<Candidate> _rank(const std::vector<Candidate>& candidates, std::string_view artist,
                             std::string_view title, std::optional<double> target_duration);

// The best-ranked candidate of a search, however low its score; nothing when the search found
// nothing.
std::optional<Candidate> best_match(const std::string& artist, const std::string& title,
                                    std::optional<double> target_duration = std::nullopt,
                                    int n = 8);

}  // namespace djcore::deezer
