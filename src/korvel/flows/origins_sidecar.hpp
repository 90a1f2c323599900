#pragma once
// The originals set's memory of who samples what: ".sample-origins.json" in the originals' set
// folder maps each original to the user's tracks that sample it. Every addition merges into it,
// so the comments written from it name the tracks of all earlier additions too.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/samplefinder/originals_addition.hpp"

namespace korvel {

inline constexpr std::string_view ORIGINS_SIDECAR = ".sample-origins.json";
// Where an unreadable sidecar is kept before a fresh one replaces it.
inline constexpr std::string_view ORIGINS_SIDECAR_BAD = ".sample-origins.json.bad";

struct OriginEntry {
    std::string artist;
    std::string title;
    std::vector<std::string> sampled_in;  // no repeats, in order of first addition
    bool operator==(const OriginEntry&) const = default;
};

// Entries under their keys, in the file's order.
using OriginsSidecar = std::vector<std::pair<std::string, OriginEntry>>;

// "{normalised artist}|{normalised title}".
std::string origin_key(std::string_view artist, std::string_view title);

// Nothing when the text is not a JSON object of entries; missing or mistyped fields of an
// entry read as empty.
std::optional<OriginsSidecar> parse_origins(std::string_view text);
// UTF-8 JSON, indented by one space, non-ASCII characters as they are.
std::string format_origins(const OriginsSidecar& sidecar);

// Adds each original under its key (new keys at the end) and the names of its tracks that the
// entry does not hold yet.
void merge_origins(OriginsSidecar& sidecar, const std::vector<OriginalChoice>& originals);

}  // namespace korvel
