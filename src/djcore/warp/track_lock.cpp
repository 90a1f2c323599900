// The tempo lock of one track from the beat check: warp in its own format, then the exact
// target grid (or a fresh analysis) and new cues in Mixxx, the approval withdrawn and the
// result measured again.

#include <fmt/format.h>

#include "djcore/beatcheck/approvals.hpp"
#include "djcore/beatgrid/program.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/grid_edits.hpp"
#include "djcore/stems/stem_files.hpp"
#include "djcore/warp/analyzer_run.hpp"
#include "djcore/warp/drift_results.hpp"
#include "djcore/warp/warp.hpp"

namespace djcore::warp {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The constant grid the warp aimed at: its tempo and the time of its first beat in seconds.
struct TargetGrid {
    double bpm = 0;
    double first_beat_sec = 0;
};

// warped means the audio file was replaced. An empty grid means the analyzer gave no usable target
// grid, which sends warp_track_one to a re-analysis.
struct LockOutcome {
    bool warped = false;
    std::optional<TargetGrid> grid;
};

// The grid named by `bpm_key` and "first_beat_sec", when both are numbers and the tempo is not 0.
std::optional<TargetGrid> grid_in(const Json& j, const char* bpm_key) {
    if (!j.is_object()) return std::nullopt;
    const auto bpm = j.find(bpm_key);
    const auto first = j.find("first_beat_sec");
    if (bpm == j.end() || first == j.end() || !bpm->is_number() || !first->is_number()) {
        return std::nullopt;
    }
    // A tempo of 0 gives no grid, so the caller falls back to the re-analysis.
    if (bpm->get<double>() == 0.0) return std::nullopt;
    return TargetGrid{bpm->get<double>(), first->get<double>()};
}

LockOutcome warp_stem(const fs::path& path, TempoRange range, const LogFn& log) {
    // Stem files report their grid in the manifest under "target_bpm", plain files in a GRID line
    // under "bpm"; both go through grid_in.
    const auto manifest = _warp_stem_inplace(path, range, log);
    if (!manifest) return {};
    return {true, grid_in(*manifest, "target_bpm")};
}

LockOutcome warp_file(const fs::path& path, TempoRange range, const LogFn& log) {
    LockOutcome out;
    run_warp_command({"--inplace", "--keep-format", "--bpm-range", std::to_string(range.low),
                      std::to_string(range.high), path.string()},
                     log, [&](const TaggedLine& t) {
                         if (t.kind == "GRID") {
                             // Parsing without exceptions gives a discarded value on bad text,
                             // which grid_in rejects as not an object. A later GRID line
                             // overwrites an earlier one.
                             out.grid = grid_in(Json::parse(t.value, nullptr, false), "bpm");
                         } else if (t.kind == "RESULT" && !t.value.empty()) {
                             // Only a non-empty RESULT line counts as a warp; a GRID line alone
                             // leaves warped false and the file counts as skipped.
                             out.warped = true;
                         }
                     });
    if (!out.warped) {
        log(fmt::format("  skipped — the guard found {} already tight enough or too irregular.",
                        path.filename().string()));
    }
    return out;
}

bool write_target_grid(const fs::path& path, const TargetGrid& g, const LogFn& log) {
    log("  writing the warp's target grid to Mixxx…");
    try {
        // A throw becomes false, so a track whose audio is already replaced still gets a grid
        // through the re-analysis instead of aborting.
        return mixxxdb::write_constant_grid(path, g.bpm, g.first_beat_sec, log);
    } catch (const std::exception& e) {
        log(fmt::format("    writing grid failed: {}", e.what()));
        return false;
    }
}

// The lock of the row is what keeps the pre-warp grid from being replaced; without lifting it
// the analysis would keep the old grid while the log says it made a new one.
void reanalyze_grid(const fs::path& path, TempoRange range, const LogFn& log) {
    log("  no target grid from the warp — re-analyzing beatgrid (less precise)…");
    try {
        mixxxdb::unlock_track_grid(path, log);
    } catch (const std::exception& e) {
        log(fmt::format("    the grid lock could not be lifted: {}", e.what()));
    }
    // Runs even when lifting the lock failed; the failure is only logged.
    beatgrid::write_beatgrid_one(path, range, log);
}

// The tempo-locked payload with what the new scan measured.
DriftPayload remeasured(const fs::path& path, TempoRange range, const LogFn& log) {
    log("  re-measuring whether the audio is now really tight…");
    // Starts from the tempo-locked payload, so the stored result keeps the locked flag even when
    // the scan gives nothing. Only the fields the scan measured are copied over it.
    DriftPayload p = tempo_locked_payload();
    if (const auto scan = warp_evaluate_one(path, range, log)) {
        if (scan->drift_pct) p.drift_pct = scan->drift_pct;
        if (scan->wobble_rms_ms) p.wobble_rms_ms = scan->wobble_rms_ms;
        if (scan->bpm) p.bpm = scan->bpm;
    }
    // A wobble of REST_WOBBLE_MS (25 ms) or more gets the warning; for example, 31.6 ms is logged
    // as 32 ms.
    if (p.wobble_rms_ms && *p.wobble_rms_ms >= REST_WOBBLE_MS) {
        log(
            fmt::format("  ⚠ {} ms of wobble remains — via Adjust you can tempo-lock it again; "
                        "listen to the result critically.",
                        round_half_even_int(*p.wobble_rms_ms)));
    }
    return p;
}

}  // namespace

bool warp_track_one(const fs::path& path, TempoRange range, const LogFn& log, beats::LoopMode mode,
                    bool force) {
    // Checked before anything is changed, so a running Mixxx stops the lock before the audio is
    // touched.
    if (mixxxdb::_mixxx_running()) {
        throw mixxxdb::MixxxError(
            "Close Mixxx first — after tempo-locking the new beatgrid + cues must be written, "
            "and that cannot happen while Mixxx is running.");
    }
    const std::string name = path.filename().string();
    // force skips only this check. drift_known_warped also reads the file's tag and comment, so a
    // moved or edited file that was locked before is still caught.
    if (!force && drift_known_warped(path)) {
        log(
            fmt::format("{} was already tempo-locked — not warping again (that would shift the "
                        "timing again).",
                        name));
        return false;
    }
    if (!beatgrid::beatgrid_available()) {
        log("Tempo-locking skipped: beatgrid tool not available.");
        return false;
    }
    if (!_ensure_rubberband(log)) return false;
    log(fmt::format("\nTempo-locking: {}…", name));

    const LockOutcome outcome =
        stems::is_stem_file(path) ? warp_stem(path, range, log) : warp_file(path, range, log);
    if (!outcome.warped) return false;

    // Short-circuits: without a grid from the warp there is no write attempt, only the re-analysis
    // below.
    const bool grid_written = outcome.grid && write_target_grid(path, *outcome.grid, log);
    if (!grid_written) reanalyze_grid(path, range, log);
    log("  re-placing cues on the new grid…");
    beatgrid::write_cues_one(path, range, log, mode, grid_written);
    // The audio's timing has changed, so an earlier approval in the beat check no longer applies.
    beatcheck::unmark_beatcheck_verified(path, log);
    // Stored last, after the re-measure has scanned the warped file, so the signature taken in
    // store_drift_eval is that of the file as it now is.
    store_drift_eval(path, remeasured(path, range, log), log);
    log(grid_written
            ? fmt::format("Tempo-locked: {} — still approve the “1” in the beat check.", name)
            : fmt::format("Tempo-locked: {} — grid via re-analysis; check the '1' in the beat "
                          "check.",
                          name));
    return true;
}

}  // namespace djcore::warp
