#pragma once
// What the grid analyzer last found in a file, so that one track is decoded and analysed once
// although the chain asks for it three times: a look-ahead run over the whole set (both cores),
// then a grid run and a cue run per track. The memo lives on disk (the analyzer is its own
// program); the engine can also hand over an analysis it made from audio it already had (the
// mastering run's), so the analyzer need not decode the file at all.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/gridan/features.hpp"
#include "djcore/gridan/grid.hpp"
#include "djcore/mixxxdb/grid_rows.hpp"

namespace djcore::beatgrid {

// Analyses the file (with the look-ahead when it is still valid) and remembers the result for
// this file state and range, with the phrases on the grid as Mixxx will hold it once the grid
// run wrote it at `rate`. Entries older than a day are dropped on each write.
gridan::Analysis analyze_remembering(const std::string& location, const gridan::BpmRange& range,
                                     double rate);

// The cue run's analysis on the grid Mixxx holds (`bpm`, `first_beat_sec` as read back), when
// the file is unchanged since and that is exactly the grid remembered; nothing otherwise.
std::optional<gridan::Analysis> remembered_on_grid(const std::string& location, double bpm,
                                                   double first_beat_sec);

// Tempo and first beat (seconds) of a Mixxx row's grid or beat map, its frames counted at `rate`;
// nothing without a usable one.
struct StoredGrid {
    double bpm = 0;
    double first_beat_sec = 0;
};
std::optional<StoredGrid> stored_grid(const mixxxdb::GridRow& row, double rate);

// The grid a cue run reads back once the grid run stored (`bpm`, `first_beat_sec`) at `rate`:
// Mixxx keeps the first beat on a whole frame.
std::optional<StoredGrid> grid_as_stored(double bpm, double first_beat_sec, double rate);

// Analyses `samples` (mono at the analysis rate: the file's audio exactly as the analyzer would
// decode it), keeps the result in this process for the file's audio, which later tag writes
// of the engine do not change, and gives it. Safe to call from several threads.
gridan::Analysis remember_analysis_of(const std::filesystem::path& file,
                                      const std::vector<float>& samples,
                                      const gridan::BpmRange& range);

// Writes the memo the analyzer reads for `location` (the file's location as Mixxx names it)
// from an analysis kept by `remember_analysis_of` for the file's audio as it is now. False when
// none is kept for this audio and range, or the memo could not be written.
bool hand_over_analysis(const std::string& location, const std::filesystem::path& file,
                        const gridan::BpmRange& range);

}  // namespace djcore::beatgrid
