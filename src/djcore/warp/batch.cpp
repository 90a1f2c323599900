// The tempo lock of a whole set folder, run as an early step of the chain (before the files are
// in Mixxx, so Mixxx may be open).

#include <fmt/format.h>

#include "djcore/beatgrid/program.hpp"
#include "djcore/common/ordered_pool.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/warp/analyzer_run.hpp"
#include "djcore/warp/assessments.hpp"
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
    // Each track's assessment (a decode and its analysis, unless the check's decode gave it;
    // sometimes a warp) runs on every core; its lines are held back and told in track order, as
    // a plain loop would tell them.
    struct Assessed {
        std::vector<std::string> lines;
        std::optional<fs::path> result;
    };
    const auto assess = [&](std::size_t i) {
        Assessed a;
        const fs::path& file = files[i];
        const LogFn hold = [&a](const std::string& line) { a.lines.push_back(line); };
        if (drift_known_warped(file)) {
            hold(fmt::format("  {}: already tempo-locked — skipped.", file.filename().string()));
        } else if (const auto verdict = take_assessment(file, range); verdict && !verdict->warp) {
            // Judged from the check's decode: told as the analyzer's own run would tell it.
            hold("  [1] " + file.filename().string());
            hold("      " + gridan::not_warped_line(*verdict));
        } else {
            a.result = warp_in_place(file, range, keep_format, hold);
        }
        return a;
    };
    int warped = 0;
    const auto report = [&](std::size_t i, Assessed& a) {
        if (progress) progress(static_cast<int>(i) + 1, n);
        for (const auto& line : a.lines) log(line);
        if (!a.result) return;
        ++warped;
        std::error_code ec;
        mark_drift_warped(fs::exists(*a.result, ec) ? *a.result : files[i], log);
    };
    for_each_in_order<Assessed>(files.size(), track_workers(), assess, report);
    log(
        fmt::format("Tempo-locking done — {} of {} track(s) warped (the rest was already tight "
                    "or too irregular to warp reliably).",
                    warped, n));
    return warped;
}

}  // namespace djcore::warp
