#pragma once
// Process environment access. Child processes get an Environment map; reads of single
// variables go through env_var so that tests can point HOME and XDG_* at a temporary folder.

#include <map>
#include <optional>
#include <string>

namespace djcore {

using Environment = std::map<std::string, std::string>;

// The value of a variable, or nothing when it is unset.
std::optional<std::string> env_var(const std::string& name);

// A copy of the whole process environment.
Environment current_environment();

}  // namespace djcore
