#pragma once
// What this program last found in a file, so that one track is decoded and analysed once
// although the chain asks for it three times: a look-ahead run over the whole set (both cores),
// then a grid run and a cue run per track.

#include <optional>
#include <string>

#include "djcore/gridan/features.hpp"
#include "djcore/gridan/grid.hpp"

namespace korvel_grid {

// Analyses the file (with the look-ahead when it is still valid) and remembers the result for
// this file state and range, with the phrases on the grid as Mixxx will hold it once the grid
// run wrote it at `rate`. Entries older than a day are dropped on each write.
djcore::gridan::Analysis analyze_remembering(const std::string& location,
                                             const djcore::gridan::BpmRange& range, double rate);

// The cue run's analysis on the grid Mixxx holds (`bpm`, `first_beat_sec` as read back), when
// the file is unchanged since and that is exactly the grid remembered; nothing otherwise.
std::optional<djcore::gridan::Analysis> remembered_on_grid(const std::string& location, double bpm,
                                                           double first_beat_sec);

}  // namespace korvel_grid
