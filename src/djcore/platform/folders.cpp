/*
 * Derives the application's folders from HOME and, on Linux, XDG_DATA_HOME. The environment lookup
 * is passed in, so either layout can be computed on any machine. Also finds the running
 * executable's own path.
 */
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cstdint>
#include <vector>

#include "djcore/common/environment.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::platform {

namespace fs = std::filesystem;

Os current_os() {
#ifdef __APPLE__
    return Os::MacOS;
#else
    return Os::Linux;
#endif
}

Folders folders_for(Os os, const EnvLookup& env) {
    Folders f;
    const auto home = env("HOME");
    // An unset or empty HOME falls back to the root folder, so every derived path stays absolute.
    f.home = home && !home->empty() ? fs::path(*home) : fs::path("/");
    f.default_base = f.home / "Music" / "Korvel DJ";
    if (os == Os::MacOS) {
        const fs::path support = f.home / "Library" / "Application Support";
        f.app_support = support / "Korvel DJ";
        f.legacy_support = support / "Quillon";
        f.mixxx_db = f.home /
                     "Library/Containers/org.mixxx.mixxx/Data/Library/Application Support" /
                     "Mixxx" / "mixxxdb.sqlite";
    } else {
        // XDG says a relative XDG_DATA_HOME is invalid and must be ignored.
        const auto xdg = env("XDG_DATA_HOME");
        const fs::path data =
            xdg && fs::path(*xdg).is_absolute() ? fs::path(*xdg) : f.home / ".local" / "share";
        f.app_support = data / "Korvel DJ";
        f.legacy_support = data / "Quillon";
        f.mixxx_db = f.home / ".mixxx" / "mixxxdb.sqlite";
    }
    return f;
}

Folders folders() {
    return folders_for(current_os(), env_var);
}

fs::path expand_home(const std::string& typed) {
    // Only the first character is replaced: "~/Music" becomes home + "/Music".
    if (!typed.empty() && typed[0] == '~') return folders().home.string() + typed.substr(1);
    return typed;
}

std::optional<fs::path> program_path() {
    std::error_code ec;
#ifdef __APPLE__
    std::uint32_t size = 0;
    // This first call, with a null buffer, only reports the size needed. The extra zero byte below
    // keeps the path terminated.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
    const fs::path exe = fs::canonical(buf.data(), ec);
#else
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
#endif
    if (ec) return std::nullopt;
    return exe;
}

}  // namespace djcore::platform
