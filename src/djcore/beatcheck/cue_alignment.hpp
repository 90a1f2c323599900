#pragma once
// Whether a track's hot cues and loops still sit on its grid: only a common sub-beat offset or
// a wide spread counts; which beat of the bar a cue is on is a matter for the ear.

#include <optional>
#include <vector>

#include "djcore/beatcheck/track.hpp"

namespace djcore::beatcheck {

// Scattered above a spread of 0.1 beat; off the grid from a common 0.06 beat.
CueAlignment cue_alignment(std::optional<double> first_beat_sec, double bpm,
                           const std::vector<mixxxdb::MarkRecord>& marks);

inline CueAlignment cue_alignment(const mixxxdb::ExportTrack& t) {
    return cue_alignment(t.first_beat_sec, t.bpm, t.marks);
}

}  // namespace djcore::beatcheck
