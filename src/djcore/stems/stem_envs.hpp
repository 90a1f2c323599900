#pragma once
// The separation environments (demucs; the UVR vocal models), the worker scripts they run and
// the process environment those workers get.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/common/environment.hpp"
#include "djcore/tools/python_env.hpp"

namespace djcore::stems {

using InstallPackFn = tools::InstallPackFn;

inline const std::vector<std::string> STEM_PKGS = {"demucs", "stempeg", "soundfile"};
inline const std::vector<std::string> UVR_PKGS = {"audio-separator[cpu]"};

// The runtime pack "stems", a developer checkout's ".stems-venv" in the resource folder, or the
// legacy "stems-venv": the first whose bin/python exists.
std::optional<std::filesystem::path> stems_python();
// The same for "uvr", ".uvr-venv" and "uvr-venv".
std::optional<std::filesystem::path> uvr_python();

std::filesystem::path STEM_WORKER();
std::filesystem::path UVR_WORKER();
std::filesystem::path GROOVE_WORKER();
// The worker that muxes a tempo lock's warped streams back into one stem file.
std::filesystem::path STEM_REMUX_WORKER();

bool stems_available();
bool uvr_available();
// The club edit's worker only starts `korvel`, so any Python 3 will do when the stems
// environment is missing.
bool groove_available();
// The interpreter that runs the club edit's worker.
std::optional<std::filesystem::path> groove_python();

// RUNTIME_DIR/models/uvr when it exists, else the legacy "uvr-models".
std::filesystem::path _uvr_model_dir();

// The command-line program the workers call back into: KORVEL_CLI when set, else `korvel`
// beside the running program, else the bare name.
std::filesystem::path korvel_cli();

// The process environment with PATH led by ffmpeg's folder (when absolute), the runtime's
// programs and the usual Homebrew folders, TORCH_HOME at the runtime's models when there, and
// KORVEL_CLI. A bare PATH (a desktop launch) would leave the workers without ffmpeg.
Environment _stem_env();

// The interpreter of an installed demucs environment, else of the runtime pack "stems" once
// installed; a pack environment also gets its models ("models-demucs"). Never builds one.
std::optional<std::filesystem::path> ensure_stems_pack(const LogFn& log,
                                                       const InstallPackFn& install_pack);
// The interpreter of the demucs environment, installing it on first use (the runtime pack,
// else a virtual environment); nothing after logging why.
std::optional<std::filesystem::path> ensure_stems_env(const LogFn& log,
                                                      const InstallPackFn& install_pack);
// The same for the UVR vocal splitter; without it the hybrid presets use demucs vocals.
std::optional<std::filesystem::path> ensure_uvr_env(const LogFn& log,
                                                    const InstallPackFn& install_pack);

// The "cpu" or "mps" device the separation runs on, as the platform has it.
std::string stem_device();

}  // namespace djcore::stems
