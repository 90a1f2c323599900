#pragma once
// Raw recognitions to a timed tracklist: runs of one song become a track, stray
// misrecognitions in transitions go, versions of one song join, silence from the recognizer
// becomes unknown stretches.

#include <optional>
#include <string>
#include <vector>

#include "djcore/setid/set_records.hpp"

namespace djcore::setid {

// Consecutive hits of one song while merging.
struct Run {
    std::optional<std::string> key;
    std::vector<HitRecord> hits;  // in time order
    double first = 0.0;
    double last = 0.0;
};

// Track items and unknown items in time order. A duration of 0 means unknown.
std::vector<Item> merge_hits(const std::vector<HitRecord>& hits, double duration,
                             double step = DEFAULT_STEP, double window = DEFAULT_WINDOW);

// Removes sandwiched and impossible single hits and joins versions of one song.
void _clean_runs(std::vector<Run>& runs);

// Versions of one song ("Song" and "Song (Extended Mix)" by the same artist).
bool _same_song(const Run& a, const Run& b);

}  // namespace djcore::setid
