#pragma once
// yt-dlp search candidates and their ranking: label uploads and official audio first, live
// versions, covers, remixes and the like last, a matching duration rewarded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace djcore::download {

struct Candidate {
    std::string id;
    std::string channel;
    std::string uploader;
    std::optional<double> duration;
    std::string url;
    std::string title;
    bool operator==(const Candidate&) const = default;
};

// The print template of a flat search, one candidate per line, fields separated by tabs.
inline constexpr const char* SEARCH_TEMPLATE =
    "%(id)s\t%(channel)s\t%(uploader)s\t%(duration)s\t%(url)s\t%(title)s";

std::vector<Candidate> parse_candidates(std::string_view ytdlp_output);

double candidate_score(const Candidate& c, std::size_t index, std::string_view artist,
                       std::string_view title, std::optional<double> target_duration);

// Highest score first; equal scores keep yt-dlp's order.
std::vector<Candidate> _rank_candidates(const std::vector<Candidate>& candidates,
                                        std::string_view artist, std::string_view title,
                                        std::optional<double> target_duration);

}  // namespace djcore::download
