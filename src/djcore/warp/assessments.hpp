#pragma once
// The tempo lock's verdicts made ahead, from audio the engine decoded anyway.

#include <filesystem>
#include <optional>
#include <vector>

#include "djcore/beatgrid/beatgrid.hpp"
#include "djcore/gridan/warp_guard.hpp"

namespace djcore::warp {

// Analyses a track from its whole audio, mono at the grid analyzer's rate, that the engine
// decoded anyway (the check's), and keeps the guard's verdict for the file's audio, so that
// `warp_tracks` decodes only the tracks the guard would warp; the analysis is also kept for the
// grid step's look-ahead. Callable from several threads.
void assess_ahead(const std::filesystem::path& file, const std::vector<float>& mono,
                  beatgrid::TempoRange range);

// The verdict kept for the file's audio as it is now and this range, once: taking it forgets it.
std::optional<gridan::WarpVerdict> take_assessment(const std::filesystem::path& file,
                                                   beatgrid::TempoRange range);

}  // namespace djcore::warp
