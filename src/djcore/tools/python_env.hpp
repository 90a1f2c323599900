#pragma once
// Finding interpreters on the machine and building the virtual environments of the optional
// processing steps (stems, grid analyzer, set identification, deemix).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::tools {

// Asks the runtime-pack installer for a pack; false when there is none or it failed.
using InstallPackFn = std::function<bool(const std::string& pack, const LogFn& log)>;

std::filesystem::path _venv_python(const std::filesystem::path& env_dir);

// The first python3 found (PATH names first, then fixed install places); no version test.
std::optional<std::string> _find_python3();

// (major, minor) that the interpreter reports for itself, or nothing.
std::optional<std::pair<int, int>> _python_version(const std::string& interpreter);

// A developer's own interpreter build: ~/.korvel-dev/python/bin/python3 (may not exist).
std::filesystem::path _dev_python();

// The first interpreter of version 3.10 or later; the developer build comes first.
std::optional<std::string> _find_python_ge310();

struct VenvStep {
    std::vector<std::string> install_args;  // after "pip install"
    std::string failure_message;
};

// Creates a venv at `target` with `base_python`, upgrades pip and wheel, then runs each step.
// Returns the new interpreter, or nothing after logging why.
std::optional<std::filesystem::path> _build_venv(const std::filesystem::path& target,
                                                 const std::string& base_python,
                                                 const std::vector<VenvStep>& steps,
                                                 const LogFn& log);

}  // namespace djcore::tools
