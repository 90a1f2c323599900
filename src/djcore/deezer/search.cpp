#include "djcore/deezer/search.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "djcore/common/utf8.hpp"
#include "djcore/download/names.hpp"
#include "djcore/net/http.hpp"

namespace djcore::deezer {

namespace {

using nlohmann::json;

constexpr double SEARCH_TIMEOUT_S = 30.0;

bool has(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// A member as text: Deezer sends IDs as numbers and names as strings.
std::string text_of(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return "";
}

Candidate candidate_of(const json& item) {
    Candidate c;
    c.id = text_of(item, "id");
    if (const auto artist = item.find("artist"); artist != item.end() && artist->is_object()) {
        c.artist = text_of(*artist, "name");
    }
    c.title = text_of(item, "title");
    if (const auto d = item.find("duration"); d != item.end() && d->is_number()) {
        c.duration = d->get<double>();
    }
    c.isrc = text_of(item, "isrc");
    c.url = text_of(item, "link");
    if (c.url.empty()) c.url = std::string(DEEZER_SITE) + "/track/" + c.id;
    return c;
}

}  // namespace

std::vector<Candidate> deezer_search(const std::string& artist, const std::string& title, int n) {
    const std::string query = artist.empty() ? title : strip(artist + " " + title);
    const std::string url = std::string(DEEZER_API) + "/search?q=" + net::percent_encode(query) +
                            "&limit=" + std::to_string(n);
    std::vector<Candidate> out;
    try {
        const auto body =
            json::parse(net::get(url, SEARCH_TIMEOUT_S, {{"User-Agent", "Mozilla/5.0"}}).body);
        const auto data = body.find("data");
        if (data == body.end() || !data->is_array()) return out;
        for (const auto& item : *data) {
            if (item.is_object()) out.push_back(candidate_of(item));
        }
    } catch (const std::exception&) {
        // Searching is only a first try; the chain goes on with YouTube.
        out.clear();
    }
    return out;
}

int _score(const Candidate& c, std::size_t index, std::string_view artist, std::string_view title,
           std::optional<double> target) {
    const std::string have_artist = download::_norm(c.artist);
    const std::string have_title = download::_norm(c.title);
    const std::string want_artist = download::_norm(artist);
    const std::string want_title = download::_norm(title);
    int score = -static_cast<int>(index);
    if (!want_artist.empty()) {
        if (have_artist == want_artist) {
            score += 40;
        } else if (has(have_artist, want_artist)) {
            score += 20;
        }
    }
    if (!want_title.empty()) {
        if (have_title == want_title) {
            score += 40;
        } else if (has(have_title, want_title)) {
            score += 15;
        }
    }
    for (const std::string_view bad : BAD_KW) {
        if (has(have_title, bad) && !has(want_title, bad)) score -= 50;
    }
    if (target && c.duration) {
        const double diff = std::abs(*target - *c.duration);
        if (diff <= 4) score += 30;
        if (diff > 30) score -= 40;
    }
    return score;
}

std::vector<Candidate> _rank(const std::vector<Candidate>& candidates, std::string_view artist,
                             std::string_view title, std::optional<double> target) {
    std::vector<int> scores;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        scores.push_back(_score(candidates[i], i, artist, title, target));
    }
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    std::vector<Candidate> out;
    for (const std::size_t i : order) out.push_back(candidates[i]);
    return out;
}

std::optional<Candidate> best_match(const std::string& artist, const std::string& title,
                                    std::optional<double> target, int n) {
    const auto ranked = _rank(deezer_search(artist, title, n), artist, title, target);
    if (ranked.empty()) return std::nullopt;
    return ranked.front();
}

}  // namespace djcore::deezer
