#pragma once
// Hot cues and loops for a track with a grid: hot cues at the strongest phrase changes, loops
// starting on downbeats and lasting whole beats. Labels and colours come from one table.
// "Types" loops follow the vocal stream's level when every phrase has one (a stem file).

#include <string>
#include <vector>

#include "djcore/beats/cues.hpp"
#include "djcore/gridan/grid.hpp"

namespace djcore::gridan {

enum class CueKind { HotCue, Loop };

struct PlannedCue {
    CueKind kind = CueKind::HotCue;
    int slot = 0;  // hot cues 0.., loops after them
    double pos_sec = 0;
    double len_sec = 0;  // 0 for a hot cue
    std::string label;
    int color = 0;  // 0xRRGGBB
};

// `n_hot` hot cues in time order in the first slots, then up to `n_loops` loops. "Best" loops
// sit where the music stays the same; "types" gives one loop per kind (bare beat, in-between,
// chorus, shout), each on its own phrase.
// Sets each phrase's vocal level from a stem file's vocal stream (mono, ANALYSIS_RATE).
void add_vocal_levels(Grid& grid, const std::vector<float>& vocals);

std::vector<PlannedCue> plan_cues(const Grid& grid, double duration_sec, beats::LoopMode mode,
                                  int n_hot = 4, int n_loops = 4);

}  // namespace djcore::gridan
