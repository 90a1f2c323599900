/*
 * Reads single environment variables and copies the whole environment into a name-to-value map.
 */
#include "djcore/common/environment.hpp"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace djcore {

std::optional<std::string> env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

Environment current_environment() {
    Environment env;
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
        // The entry is split at its first '=', so a value may itself contain '='.
        const char* eq = std::strchr(*p, '=');
        // An entry without '=' has no value and is skipped.
        if (eq == nullptr) continue;
        // emplace never overwrites, so when a name appears twice its first value is kept.
        env.emplace(std::string(*p, static_cast<std::size_t>(eq - *p)), std::string(eq + 1));
    }
    return env;
}

}  // namespace djcore
