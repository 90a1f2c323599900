/*
 * Locates the grid analyzer program. A non-empty KORVEL_GRID_PROGRAM decides on its own, giving
 * nothing when it names nothing runnable; otherwise the program beside the running executable is
 * used.
 */
#include "djcore/beatgrid/program.hpp"

#include <unistd.h>

#include "djcore/common/environment.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::beatgrid {

namespace fs = std::filesystem;

namespace {

// A regular file that `access(X_OK)` says this process may execute; a failed status check counts
// as not runnable.
bool runnable(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> grid_program() {
    if (const auto named = env_var(PROGRAM_ENV); named && !named->empty()) {
        return runnable(*named) ? std::optional<fs::path>(*named) : std::nullopt;
    }
    const auto self = platform::program_path();
    if (!self) return std::nullopt;
    const fs::path beside = self->parent_path() / PROGRAM_NAME;
    return runnable(beside) ? std::optional(beside) : std::nullopt;
}

bool beatgrid_available() {
    return grid_program().has_value();
}

std::optional<fs::path> ensure_beatgrid_env(const LogFn& log) {
    auto program = grid_program();
    // The log line is written on each call that finds no program.
    if (!program) log("Beatgrid tool is missing in this build.");
    return program;
}

}  // namespace djcore::beatgrid
