// The tempo lock of a whole set folder, run as an early step of the chain (before the files are
// in Mixxx, so Mixxx may be open).

#include <fmt/format.h>

#include "djcore/beatgrid/program.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/warp/analyzer_run.hpp"
#include "djcore/warp/drift_results.hpp"
#include "djcore/warp/warp.hpp"

namespace djcore::warp {

namespace fs = std::filesystem;

namespace {

// The warped file's path, or nothing when the guard left it alone.
std::optional<fs::path> warp_in_place(const fs::path& file, TempoRange range, bool keep_format,
                                      const LogFn& log) {
    std::vector<std::string> args = {"--inplace"};
    if (keep_format) args.emplace_back("--keep-format");
    args.insert(args.end(), {"--bpm-range", std::to_string(range.low), std::to_string(range.high),
                             file.string()});
    std::optional<fs::path> result;
    run_warp_command(args, log, [&](const TaggedLine& t) {
        if (t.kind == "RESULT" && !t.value.empty()) result = fs::path(t.value);
    });
    return result;
}

}  // namespace

int warp_tracks(const fs::path& folder, TempoRange range, const LogFn& log,
                const ProgressFn& progress, bool keep_format) {
    if (!beatgrid::beatgrid_available()) {
        log("Tempo-locking skipped: beatgrid tool not available (enable the beatgrid option "
            "first; it then installs itself).");
        return 0;
    }
    if (!_ensure_rubberband(log)) return 0;
    const auto files = tools::_audio_files(folder);
    const int n = static_cast<int>(files.size());
    log(
        fmt::format("\nTempo-locking — assessing {} track(s) (only irregular + reliably "
                    "detectable ones get warped)…",
                    n));
    int warped = 0;
    for (int i = 0; i < n; ++i) {
        if (progress) progress(i + 1, n);
        const fs::path& file = files[static_cast<std::size_t>(i)];
        if (drift_known_warped(file)) {
            log(fmt::format("  {}: already tempo-locked — skipped.", file.filename().string()));
            continue;
        }
        const auto result = warp_in_place(file, range, keep_format, log);
        if (!result) continue;
        ++warped;
        std::error_code ec;
        mark_drift_warped(fs::exists(*result, ec) ? *result : file, log);
    }
    log(
        fmt::format("Tempo-locking done — {} of {} track(s) warped (the rest was already tight "
                    "or too irregular to warp reliably).",
                    warped, n));
    return warped;
}

}  // namespace djcore::warp
