#pragma once
// The warps the guard allows: a file in place, or a stem file's streams into a folder.

#include <filesystem>

#include "djcore/gridan/grid.hpp"
#include "djcore/gridan/warp_guard.hpp"
#include "grid/commands.hpp"

namespace korvel_grid {

int warp_inplace(const WarpArgs& args, const std::filesystem::path& file,
                 const djcore::gridan::Analysis& a, const djcore::gridan::DriftMeasures& m,
                 const djcore::gridan::WarpVerdict& verdict);
int warp_stems(const WarpArgs& args, const std::filesystem::path& file,
               const djcore::gridan::Analysis& a, const djcore::gridan::DriftMeasures& m,
               const djcore::gridan::WarpVerdict& verdict);

}  // namespace korvel_grid
