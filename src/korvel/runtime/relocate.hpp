#pragma once
// Pointing an unpacked Python environment at the runtime's own interpreter. Environments are
// built on the maker's machine, so their configuration, interpreter links and script first
// lines name the maker's interpreter.

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::runtime {

// "pyvenv.cfg" with its "home" line set to `python_home` and no "executable" or "command"
// line; other lines are kept as they are.
std::string relocated_pyvenv_cfg(const std::string& cfg, const std::filesystem::path& python_home);

// Relocates `env` (a folder inside `runtime`) onto `runtime`/python/bin: its "pyvenv.cfg", its
// "python…" entries and those named in `interpreters` (file names in its "bin", made links to
// that interpreter) and the first line of its scripts. Only regular
// files inside the runtime folder are rewritten, each through a temporary name; an environment
// without "pyvenv.cfg" is left alone. Errors on single scripts are ignored.
void relocate_env(const std::filesystem::path& runtime, const std::filesystem::path& env,
                  const std::vector<std::string>& interpreters = {});

}  // namespace korvel::runtime
