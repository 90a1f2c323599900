#pragma once
// Sample records: one relationship between a track and another recording, how two sources'
// records of the same recording become one, and how they are ranked.

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace djcore::samples_source {

struct SampleRecord {
    std::string artist;  // may be empty
    std::string title;
    std::string year;       // four digits as text, or empty
    std::string direction;  // "original" (the track uses it) or "sampled_by" (it uses the track)
    std::string kind;       // "sample" or "interpolatie"
    std::string source;     // "genius", "musicbrainz" or both joined by "+" in alphabetical order
    long long popularity = 0;
    std::string url;  // the related song's page, or empty
    bool operator==(const SampleRecord&) const = default;
};

// The JSON object of a record, keys in the order above (the cache's file format).
nlohmann::ordered_json record_json(const SampleRecord& record);
// Missing or mistyped fields read as empty.
SampleRecord record_from_json(const nlohmann::json& j);

struct GeniusRel {
    std::string_view type;
    std::string_view direction;
    std::string_view kind;
};
inline constexpr std::array<GeniusRel, 4> GENIUS_RELS = {{
    {"samples", "original", "sample"},
    {"interpolates", "original", "interpolatie"},
    {"sampled_in", "sampled_by", "sample"},
    {"interpolated_by", "sampled_by", "interpolatie"},
}};

// Lower case; each run of anything but a-z and 0-9 becomes one blank; trimmed.
std::string _norm(std::string_view text);

// How much the related recording defines the track's character.
double _char_score(const SampleRecord& record);

// One record per (normalised artist, normalised title), first seen first: later ones fill a
// missing year or link, raise the popularity and add their source. Records without a
// normalised title are dropped.
std::vector<SampleRecord> _merge(const std::vector<std::vector<SampleRecord>>& lists);

// Highest score first; equal scores keep their order.
std::vector<SampleRecord> rank_records(std::vector<SampleRecord> records);
// The originals, then the others, each group in the given order; at most `top`.
std::vector<SampleRecord> originals_first(const std::vector<SampleRecord>& ranked, int top);

}  // namespace djcore::samples_source
