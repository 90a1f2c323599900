/*
 * Converts sample records to and from their cached JSON form and folds the per-service lists into
 * one ranked list. _merge collapses records that normalise to the same artist and title,
 * rank_records orders them by _char_score, and originals_first splits that order into originals
 * and the rest and then truncates it. _norm is the notion of sameness shared by merging and by
 * title matching.
 */
#include "djcore/samples_source/records.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "djcore/common/unicode.hpp"

namespace djcore::samples_source {

namespace {

std::string text_field(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "genius+musicbrainz" and "musicbrainz" -> "genius+musicbrainz": the union, sorted.
std::string joined_sources(const std::string& a, const std::string& b) {
    std::set<std::string> names;
    // Empty pieces from a leading, trailing or doubled '+' are skipped by the plus > start test,
    // and the set removes duplicates.
    for (const std::string* text : {&a, &b}) {
        std::size_t start = 0;
        while (start <= text->size()) {
            // find returns npos after the last '+', and min turns that into the end of the text,
            // so the last piece is taken too and start then passes the size.
            const std::size_t plus = std::min(text->find('+', start), text->size());
            if (plus > start) names.insert(text->substr(start, plus - start));
            start = plus + 1;
        }
    }
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : "+") + name;
    return out;
}

}  // namespace

nlohmann::ordered_json record_json(const SampleRecord& r) {
    return {{"artist", r.artist},         {"title", r.title}, {"year", r.year},
            {"direction", r.direction},   {"kind", r.kind},   {"source", r.source},
            {"popularity", r.popularity}, {"url", r.url}};
}

SampleRecord record_from_json(const nlohmann::json& j) {
    SampleRecord r;
    if (!j.is_object()) return r;
    r.artist = text_field(j, "artist");
    r.title = text_field(j, "title");
    r.year = text_field(j, "year");
    r.direction = text_field(j, "direction");
    r.kind = text_field(j, "kind");
    r.source = text_field(j, "source");
    const auto pop = j.find("popularity");
    if (pop != j.end() && pop->is_number()) r.popularity = pop->get<long long>();
    r.url = text_field(j, "url");
    return r;
}

std::string _norm(std::string_view text) {
    // Only ASCII letters and digits survive, so each byte of a non-ASCII character counts as a
    // gap: "Beyoncé!" becomes "beyonc", and "Don't Stop" becomes "don t stop".
    const std::string lower = to_utf8(ulower(to_ustr(text)));
    std::string out;
    bool gap = false;
    for (const char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !out.empty()) out += ' ';
            out += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

double _char_score(const SampleRecord& r) {
    // Example: an original interpolatie from Genius with popularity 40 and a year scores 3 + 1.2 +
    // 2.5 (40 / 8, capped) + 0.3 + 0.2 = 7.2. A sampled_by sample from MusicBrainz with popularity
    // 8 and no year scores 1 + 1 = 2.
    double score = r.direction == "original" ? 3.0 : 0.0;
    if (r.kind == "interpolatie")
        score += 1.2;
    else if (r.kind == "sample")
        score += 1.0;
    score += std::min(static_cast<double>(r.popularity) / 8.0, 2.5);
    if (r.source == "genius") score += 0.3;
    if (!r.year.empty()) score += 0.2;
    return score;
}

std::vector<SampleRecord> _merge(const std::vector<std::vector<SampleRecord>>& lists) {
    std::vector<SampleRecord> merged;
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& list : lists) {
        for (const auto& r : list) {
            auto key = std::make_pair(_norm(r.artist), _norm(r.title));
            if (key.second.empty()) continue;
            // keys runs parallel to merged, so the index of the found key is the index of the kept
            // record; the search is linear for each record.
            const auto found = std::find(keys.begin(), keys.end(), key);
            if (found == keys.end()) {
                keys.push_back(std::move(key));
                merged.push_back(r);
                continue;
            }
            SampleRecord& kept = merged[static_cast<std::size_t>(found - keys.begin())];
            if (kept.year.empty()) kept.year = r.year;
            if (kept.url.empty()) kept.url = r.url;
            kept.popularity = std::max(kept.popularity, r.popularity);
            if (!r.source.empty() && r.source != kept.source)
                kept.source = joined_sources(kept.source, r.source);
        }
    }
    return merged;
}

std::vector<SampleRecord> rank_records(std::vector<SampleRecord> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return _char_score(a) > _char_score(b); });
    return records;
}

std::vector<SampleRecord> originals_first(const std::vector<SampleRecord>& ranked, int top) {
    std::vector<SampleRecord> out;
    for (const bool originals : {true, false}) {
        for (const auto& r : ranked) {
            if ((r.direction == "original") == originals) out.push_back(r);
        }
    }
    // A negative top counts as 0 and gives an empty list. With top 5, two originals and six
    // others, both originals and the first three others are kept.
    if (static_cast<int>(out.size()) > std::max(top, 0)) out.resize(std::max(top, 0));
    return out;
}

}  // namespace djcore::samples_source
