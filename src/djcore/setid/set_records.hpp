#pragma once
// The records of set identification: what was fetched, what the recognizer said about each
// fragment, and the tracklist items made from that.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/setid/tracklist_text.hpp"

namespace djcore::setid {

inline constexpr double DEFAULT_STEP = 30.0;    // first scan: seconds between fragment starts
inline constexpr double DEFAULT_WINDOW = 12.0;  // first scan: fragment length
inline constexpr double FINE_STEP = 10.0;       // gap scan
inline constexpr double FINE_WINDOW = 16.0;
inline constexpr double MIN_GAP = 45.0;  // shorter unknown stretches are not scanned again
inline constexpr const char* GAP_VARIANTS = "hp150,r0.94,r1.06";
inline constexpr const char* HARD_GAP_VARIANTS = "hp150,r0.94,r1.06,r0.90,r1.10";
inline constexpr int CACHE_KEEP = 4;
inline constexpr double SECS_PER_FRAGMENT = 2.7;
inline constexpr double SECS_PER_GAP_FRAGMENT = 6.0;

// Receives (fraction 0..1, remaining seconds or nothing).
using FractionFn = std::function<void(double, std::optional<double>)>;

// What fetch_set found out about a mix.
struct SetInfo {
    std::filesystem::path audio;
    std::string title;
    std::optional<std::string> uploader;
    double duration = 0.0;
    std::string description;
    std::vector<Chapter> chapters;
    std::optional<std::string> url;
    std::optional<std::string> extractor;  // lower case, links only
    std::optional<std::string> track_id;
    std::optional<std::filesystem::path> cache_dir;
    std::vector<CommentRecord> comments;  // SoundCloud uploads only
    std::vector<ListedEntry> listed;
};

// One line of recognizer output: one fragment.
struct HitRecord {
    double t = 0.0;  // fragment start in the mix
    bool ok = false;
    std::optional<std::string> key;
    std::optional<double> offset;  // where in the song the fragment lies
    std::optional<std::string> artist, title, isrc, album, label, year, cover;
    std::optional<std::string> variant;
};

// One tracklist entry: a recognised track, a track from a written list, or an unknown stretch.
struct Item {
    double start = 0.0;
    double end = 0.0;
    std::optional<double> first_hit, last_hit;
    std::string artist;
    std::string title;
    std::optional<std::string> key, isrc, album, label, year, cover, variant;
    int hits = 0;
    std::string confidence;  // "hoog", "laag", "lijst", "geen"
    std::string source;      // "shazam", "bibliotheek", "beschrijving", "reacties", "gat"
    bool unknown = false;
    std::optional<bool> refined;  // unknown items only
};

// A hit line, or nothing for a line that is not a JSON object with a numeric "t".
std::optional<HitRecord> parse_hit_line(const std::string& line);

}  // namespace djcore::setid
