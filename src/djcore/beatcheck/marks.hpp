#pragma once
// Grid and marks of tracks reloaded from Mixxx after an edit, and hot cues and loops placed
// anew on the grid that is already locked in Mixxx.

#include <filesystem>
#include <span>

#include "djcore/beatcheck/track.hpp"
#include "djcore/beatgrid/beatgrid.hpp"
#include "djcore/beats/cues.hpp"
#include "djcore/common/callbacks.hpp"

namespace djcore::beatcheck {

// Read-only. Each track whose exact location has a row gets that row's tempo, first beat,
// sample rate, marks and (when the row has one) duration; others stay as they are. Nothing
// happens without a database.
void refresh_track_marks(std::span<BeatcheckTrack> tracks);

// Throws mixxxdb::MixxxError while Mixxx runs; else the analyzer's cue placement on the Mixxx
// grid for this one file, and whether it succeeded.
bool recue_track_on_grid(const std::filesystem::path& path, const LogFn& log,
                         beatgrid::TempoRange range = {},
                         beats::LoopMode mode = beats::LoopMode::Types);

}  // namespace djcore::beatcheck
