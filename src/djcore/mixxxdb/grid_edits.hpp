#pragma once
// Edits of one track's beat grid in Mixxx: a constant grid after a tempo lock, moving the "1",
// doubling or halving the tempo. Each needs Mixxx closed, backs the database up first, locks
// the grid against Mixxx's own analysis and carries byte-equal variants (stem file and club
// edit) along.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::mixxxdb {

// The tempi a grid may have, and how far into a track its first beat may lie.
inline constexpr double MIN_GRID_BPM = 1.0;
inline constexpr double MAX_GRID_BPM = 1000.0;
inline constexpr double MAX_FIRST_BEAT_SEC = 24 * 3600.0;

// Throws MixxxError for a tempo or first beat no grid can have (not finite, out of range).
void check_grid_values(double bpm, double first_beat_sec);

// Writes an exact "BeatGrid-2.0" grid; false when the database or the row is missing.
// Throws MixxxError while Mixxx runs or for values check_grid_values refuses.
bool write_constant_grid(const std::filesystem::path& path, double bpm, double first_beat_sec,
                         const LogFn& log);

// Clears the grid lock of the track's row so that a fresh analysis may replace the grid. False
// when the database or the row is missing. Throws MixxxError while Mixxx runs.
bool unlock_track_grid(const std::filesystem::path& path, const LogFn& log);

// Moves the grid and the cues by `shift` beats (wrapping by whole bars rather than going
// before the file's start). Gives the new first beat in seconds; nothing for a zero shift.
std::optional<double> shift_track_grid(const std::filesystem::path& path, double shift,
                                       const LogFn& log, int beats_per_bar = 4);

// Multiplies the grid tempo by a power of two; cues stay. Gives the new bpm; nothing for 1.
std::optional<double> rescale_track_grid(const std::filesystem::path& path, double factor,
                                         const LogFn& log);

// The other timing-identical version of a stem file or club edit (0 or 1 paths).
std::vector<std::filesystem::path> _grid_variant_candidates(const std::filesystem::path& path);

// Base name -> bpm of the row Mixxx really plays (the stem's row first when there is a stem).
std::map<std::string, double> grid_bpms(const std::vector<std::filesystem::path>& paths);

}  // namespace djcore::mixxxdb
