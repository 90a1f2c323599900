#pragma once
// Where the grid analyzer program is: named by KORVEL_GRID_PROGRAM (tests), else korvel_grid
// beside the application's own programs. It is built and shipped with the application, so
// there is nothing to install.

#include <filesystem>
#include <optional>

#include "djcore/common/callbacks.hpp"

namespace djcore::beatgrid {

inline constexpr const char* PROGRAM_NAME = "korvel_grid";
inline constexpr const char* PROGRAM_ENV = "KORVEL_GRID_PROGRAM";

// The program when it exists and can be run.
std::optional<std::filesystem::path> grid_program();

bool beatgrid_available();

// The program, or a log line and nothing when this build lacks it.
std::optional<std::filesystem::path> ensure_beatgrid_env(const LogFn& log);

}  // namespace djcore::beatgrid
