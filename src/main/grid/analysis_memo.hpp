#pragma once
// The analysis behind the grid this program last wrote for a file. The chain asks for a grid
// and then for cues on it, one run each: the cue run takes the phrases from here instead of
// decoding and analysing the track a second time.

#include <optional>
#include <string>

#include "djcore/gridan/grid.hpp"

namespace korvel_grid {

// `analysis` is what the cue run would find on the grid (`bpm`, `first_beat_sec`) as it reads it
// back from Mixxx. Kept beside the engine's other caches; entries older than a day are dropped
// on each write.
void remember_analysis(const std::string& location, double bpm, double first_beat_sec,
                       const djcore::gridan::Analysis& analysis);

// The remembered analysis when the file is unchanged since and Mixxx still holds exactly that
// grid; nothing otherwise.
std::optional<djcore::gridan::Analysis> remembered_analysis(const std::string& location, double bpm,
                                                            double first_beat_sec);

}  // namespace korvel_grid
