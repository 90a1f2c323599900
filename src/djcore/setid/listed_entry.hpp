#pragma once
// One entry of a tracklist written by a person (a description line, a chapter, a comment).

#include <optional>
#include <string>

namespace djcore::setid {

struct ListedEntry {
    std::optional<double> start;  // seconds
    std::optional<std::string> artist;
    std::optional<std::string> title;
    std::string raw;                    // the original line or chapter title
    std::optional<std::string> source;  // "reacties" for entries taken from comments
    bool operator==(const ListedEntry&) const = default;
};

// Names compare after normalisation: lower case, only a-z and 0-9 kept ("Café" -> "caf").
std::string _norm_name(const std::string& text);
// Whether one text holds the other (names that matched after `_norm_name`).
bool either_contains(const std::string& a, const std::string& b);

}  // namespace djcore::setid
