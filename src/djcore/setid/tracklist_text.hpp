#pragma once
// Reading free-text tracklists ("12:34 Artist - Title", "03. Artist – Title [Label]") into
// listed entries, and listeners' timed comments into candidate tracks.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "djcore/common/unicode.hpp"
#include "djcore/setid/listed_entry.hpp"

namespace djcore::setid {

// Every line that names a track (or an announced unnamed one), in line order.
std::vector<ListedEntry> parse_tracklist_text(const std::string& text);

struct ArtistTitle {
    std::string artist;
    std::string title;
    bool operator==(const ArtistTitle&) const = default;
};
// The lines of `text` that have both artist and title.
std::vector<ArtistTitle> parse_text_tracks(const std::string& text);

struct Chapter {
    std::optional<double> start_time;
    std::string title;
};
std::vector<ListedEntry> chapters_to_tracks(const std::vector<Chapter>& chapters);

// (artist, title), or (nothing, the trimmed text) when there is no separator.
std::pair<std::optional<std::string>, std::string> _split_artist_title(const std::string& text);

// Seconds of a timestamp match (groups: hours or nothing, minutes, seconds); the digits may be
// any Unicode decimal digits.
double _ts_seconds(const RegexMatch& timestamp);

struct CommentRecord {
    std::optional<long long> t_ms;
    std::string body;
    std::optional<std::string> user;
};
std::vector<ListedEntry> comments_to_tracks(const std::vector<CommentRecord>& comments);

// One entry per (artist, title) record; entries with a start first, by start.
std::vector<ListedEntry> dedupe_listed(const std::vector<ListedEntry>& entries);

}  // namespace djcore::setid
