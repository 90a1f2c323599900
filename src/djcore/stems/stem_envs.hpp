#pragma once
// The stem environment's interpreter, the worker scripts it runs and the environment they run
// in.

#include <filesystem>
#include <optional>

#include "djcore/common/environment.hpp"

namespace djcore::stems {

// The runtime pack "stems", a developer checkout's ".stems-venv" in the resource folder, or the
// legacy "stems-venv": the first whose bin/python exists.
std::optional<std::filesystem::path> stems_python();

// The worker that muxes a tempo lock's warped streams back into one stem file.
std::filesystem::path STEM_REMUX_WORKER();

// The process environment with PATH led by ffmpeg's folder (when absolute), the runtime's
// programs and the usual Homebrew folders, and TORCH_HOME at the runtime's models when there.
// A bare PATH (a desktop launch) would leave the workers' container library without ffmpeg.
Environment _stem_env();

}  // namespace djcore::stems
