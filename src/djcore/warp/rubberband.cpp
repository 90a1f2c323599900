// Whether the time stretcher the analyzer drives is there, and getting it where that can be
// done without asking (Homebrew on macOS).

#include <fmt/format.h>

#include "djcore/beatgrid/program.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "djcore/warp/warp.hpp"

namespace djcore::warp {

namespace {

bool rubberband_found() {
    return process::find_program("rubberband", tools::tool_path_env()).has_value();
}

}  // namespace

bool warp_available() {
    return beatgrid::beatgrid_available() && rubberband_found();
}

bool _ensure_rubberband(const LogFn& log) {
    if (rubberband_found()) return true;
    const auto os = platform::current_os();
    const auto brew = process::find_program("brew", tools::tool_path_env());
    if (os == platform::Os::MacOS && brew) {
        log("Installing rubberband (time-stretcher) via Homebrew…");
        process::_stream({*brew, "install", "rubberband"}, log, {.env = tools::tool_path_env()});
        if (rubberband_found()) return true;
    }
    log(
        fmt::format("rubberband is missing and could not be installed automatically (install "
                    "with '{}'). Tempo-locking will be skipped.",
                    platform::rubberband_install_hint_for(os)));
    return false;
}

}  // namespace djcore::warp
