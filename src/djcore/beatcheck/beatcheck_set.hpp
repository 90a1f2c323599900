#pragma once
// Reading a Mixxx playlist for the beat check: moved files found and repaired where Mixxx
// allows it, approvals, the analyzer's certainty and the last drift measurement filled in.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/beatcheck/track.hpp"
#include "djcore/common/callbacks.hpp"

namespace djcore::beatcheck {

// What the tempo-lock module offers the reading of a set; each may be empty (not built).
struct DriftReader {
    // Writes drift comments that waited for Mixxx to close; gives how many.
    std::function<int(const LogFn&)> flush_comments;
    // The current stored measurement of a file.
    std::function<std::optional<DriftResult>(const std::filesystem::path&)> load;
    // "grid octave? …" when the fresh tempo is another metrical level of the grid's.
    std::function<std::optional<std::string>(double grid_bpm, double fresh_bpm)> octave_hint;
};

// The playlist's tracks in order; nothing when there is no Mixxx database. Database errors
// are thrown. At most one database backup per call (before the first row repair).
std::vector<BeatcheckTrack> beatcheck_set(const std::string& playlist, const LogFn& log,
                                          const DriftReader& drift = {});

}  // namespace djcore::beatcheck
