#include "djcore/download/rank.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "djcore/common/numbers.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/download/names.hpp"

namespace djcore::download {

namespace {

// Always returns at least six fields, so "a\tb" gives {"a", "b", "", "", "", ""}. Extra fields are
// kept but never read.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    while (fields.size() < 6) fields.emplace_back();
    return fields;
}

std::optional<double> number(const std::string& text) {
    return parse_double(text);
}

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

std::vector<Candidate> parse_candidates(std::string_view output) {
    std::vector<Candidate> out;
    std::istringstream in{std::string(output)};
    std::string line;
    while (std::getline(in, line)) {
        // Removes the carriage return of CRLF output before the line is split.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto f = split_tabs(line);
        // Lines whose first field is empty or "NA" are dropped.
        if (f[0].empty() || f[0] == "NA") continue;
        out.push_back({strip(f[0]), f[1], f[2], number(strip(f[3])), strip(f[4]), f[5]});
    }
    return out;
}

double candidate_score(const Candidate& c, std::size_t index, std::string_view artist,
                       std::string_view title, std::optional<double> target) {
    const std::string channel = _norm(c.channel + " " + c.uploader);
    const std::string name = _norm(c.title);
    const std::string want_artist = _norm(artist);
    const std::string want_title = _norm(title);
    // Each later search position costs 2 points, so the original order decides among otherwise
    // equal candidates.
    double score = -2.0 * static_cast<double>(index);
    if (contains(channel, "topic")) score += 100;
    if (contains(channel, "vevo")) score += 60;
    if (contains(name, "official") && contains(name, "audio")) score += 40;
    if (!want_artist.empty() && contains(channel, want_artist)) score += 20;
    for (std::string_view bad : BAD_KW) {
        // A keyword is not penalised when the wanted title has it too, so searching for a remix
        // does not push remixes down.
        if (contains(name, bad) && !contains(want_title, bad)) score -= 50;
    }
    if (target && c.duration) {
        const double diff = std::abs(*target - *c.duration);
        if (diff <= 5) score += 25;
        // Differences between 5 and 30 seconds leave the score unchanged. Candidate 0 from "Artist
        // - Topic" within 5 s scores 100 + 20 + 25 = 145.
        if (diff > 30) score -= 40;
    }
    return score;
}

std::vector<Candidate> _rank_candidates(const std::vector<Candidate>& candidates,
                                        std::string_view artist, std::string_view title,
                                        std::optional<double> target) {
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        scored.emplace_back(candidate_score(candidates[i], i, artist, title, target), i);
    }
    // stable_sort keeps the search order among equal scores.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Candidate> out;
    for (const auto& [score, i] : scored) out.push_back(candidates[i]);
    return out;
}

}  // namespace djcore::download
