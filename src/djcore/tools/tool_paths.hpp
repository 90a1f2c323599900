#pragma once
// Where the programs the engine drives are found and the layout of the runtime-pack folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"
#include "djcore/common/environment.hpp"

namespace djcore::tools {

// Where an installed program keeps its resources, relative to the prefix above its bin/.
inline constexpr const char* INSTALLED_RESOURCES = "share/korvel-dj";

// The folder with bin/ffmpeg, the worker scripts and the page: KORVEL_RESOURCE_DIR when set;
// else, for an installed program, <prefix>/share/korvel-dj beside its <prefix>/bin; else the
// source checkout this build came from (a build run from its build folder).
std::filesystem::path _resource_dir();
// The same decision from its inputs: the variable's value, the running program's path.
std::filesystem::path resource_dir_for(const std::optional<std::string>& override_dir,
                                       const std::optional<std::filesystem::path>& program,
                                       const std::filesystem::path& checkout);

// bin/<name> of the resource folder when it exists (made rwxr-xr-x), else the bare name.
std::string _tool(const std::string& name);

// Decided once, read by callers at call time.
std::string FFMPEG();
std::string FFPROBE();
std::string YTDLP();
// The download-tool installer points every module at the user-installed yt-dlp.
void set_YTDLP(const std::string& path);

std::filesystem::path RUNTIME_DIR();  // <app support>/runtime
std::filesystem::path RUNTIME_PY();   // RUNTIME_DIR/python/bin/python3
std::filesystem::path RUNTIME_BIN();  // RUNTIME_DIR/bin

// RUNTIME_DIR/envs/<name> when bin/python exists in it.
std::optional<std::filesystem::path> runtime_env(const std::string& name);
// RUNTIME_BIN/<name> when that file exists.
std::optional<std::filesystem::path> runtime_tool(const std::string& name);

// A copy of `env` whose PATH starts with RUNTIME_BIN and the usual Homebrew folders.
Environment tool_path_env(const Environment& env);
Environment tool_path_env();

}  // namespace djcore::tools
