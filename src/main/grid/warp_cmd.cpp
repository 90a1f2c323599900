// "warp": the drift guard's verdict for one file, and the in-place warp when it allows one.

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "djcore/common/rounding.hpp"
#include "djcore/gridan/analyzer.hpp"
#include "djcore/gridan/tracker.hpp"
#include "djcore/gridan/warp_guard.hpp"
#include "grid/commands.hpp"
#include "grid/warp.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using namespace djcore;

int run_warp(const WarpArgs& args) {
    if (!fs::is_regular_file(args.file)) {
        say("File not found: " + args.file);
        return EXIT_CANNOT_START;
    }
    const fs::path file(args.file);
    say("[1] " + file.filename().string());
    if (args.inplace && file.filename().string().ends_with(".stem.mp4")) {
        say("    A stem file cannot be warped in place (its five streams need one map): use "
            "--stems-out FOLDER. The file is left untouched.");
        return EXIT_SOME_FAILED;
    }
    const auto a = gridan::analyze_file(file, args.range);
    if (a.duration_sec <= 0) {
        say("    " + a.no_grid_reason);
        return EXIT_SOME_FAILED;
    }
    const auto m = gridan::measure_drift(a.tracked_beats);
    const auto verdict = gridan::warp_guard(m);
    const double folded = gridan::fold_into_range(m.bpm, args.range);
    // A warp locks to the whole tempo of all the tracked beats (as the warp plan does); a file
    // left alone keeps its grid's. A drifting track's grid holds its first bars' tempo only.
    const double target = verdict.warp || !a.grid
                              ? gridan::fold_into_range(round_half_even(m.bpm), args.range)
                              : a.grid->bpm;
    const nlohmann::json eval = {{"warp", verdict.warp},
                                 {"reason", verdict.reason},
                                 {"drift_pct", round_half_even(m.drift_pct, 3)},
                                 {"wobble_rms_ms", round_half_even(m.wobble_rms_ms, 2)},
                                 {"p95_stretch", round_half_even(m.p95_stretch, 3)},
                                 {"bpm", round_half_even(folded, 3)},
                                 {"target_bpm", round_half_even(target, 2)},
                                 {"n_beats", m.n_beats}};
    if (args.inplace) return warp_inplace(args, file, a, m, verdict);
    if (!args.stems_out.empty()) return warp_stems(args, file, a, m, verdict);
    say("EVAL\t" + file.filename().string() + "\t" + eval.dump());
    return EXIT_DONE;
}

}  // namespace korvel_grid
