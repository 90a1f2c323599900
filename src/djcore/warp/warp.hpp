#pragma once
// The tempo lock: time-stretching drifting tracks onto a constant tempo with the grid
// analyzer's "warp" command (which drives rubberband), and the drift scan that runs the same
// guard without changing anything.

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "djcore/beatgrid/beatgrid.hpp"
#include "djcore/beats/cues.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/warp/drift_payload.hpp"

namespace djcore::warp {

using beatgrid::TempoRange;

// The grid analyzer and the rubberband program are both there.
bool warp_available();

// Makes sure rubberband is on the tools' search path (on macOS through Homebrew when it can);
// false with the install hint in the log when it is not.
bool _ensure_rubberband(const LogFn& log);

// Tempo-locks the set folder's audio files that the guard allows, skipping files locked before.
// Without `keep_format` a warped file becomes FLAC. Gives how many files were warped.
int warp_tracks(const std::filesystem::path& folder, TempoRange range, const LogFn& log,
                const ProgressFn& progress, bool keep_format = false);

// The guard's verdict for one file (the drift scan); nothing when the analyzer gave none.
// Changes nothing, so Mixxx may be open.
std::optional<DriftPayload> warp_evaluate_one(const std::filesystem::path& path, TempoRange range,
                                              const LogFn& log);

// Tempo-locks one track in its own format and writes its new grid and cues into Mixxx. True
// when it was warped. Throws mixxxdb::MixxxError while Mixxx runs.
bool warp_track_one(const std::filesystem::path& path, TempoRange range, const LogFn& log,
                    beats::LoopMode mode = beats::LoopMode::Types, bool force = false);

// Warps a stem file's five streams along one time map and remuxes them over the stem file.
// Gives the analyzer's manifest (a record with "warped" true when it was empty), or nothing
// when the stem file was left as it was.
std::optional<nlohmann::json> _warp_stem_inplace(const std::filesystem::path& stem,
                                                 TempoRange range, const LogFn& log);

}  // namespace djcore::warp
