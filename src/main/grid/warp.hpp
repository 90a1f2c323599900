#pragma once
// The parts of "warp": the guard's verdict for a file, and the in-place warp it allows.

#include <filesystem>

#include "djcore/gridan/grid.hpp"
#include "djcore/gridan/warp_guard.hpp"
#include "grid/commands.hpp"

namespace korvel_grid {

int warp_inplace(const WarpArgs& args, const std::filesystem::path& file,
                 const djcore::gridan::Analysis& a, const djcore::gridan::DriftMeasures& m,
                 const djcore::gridan::WarpVerdict& verdict);

}  // namespace korvel_grid
