/*
 * Turns playlist and single-file requests into argument lists for the grid analyzer program and
 * runs them through `_run_beatgrid`, logging a heading with the track count first when that count
 * is known. `look_ahead` runs the program's "lookahead" command only on the files whose analysis
 * could not be handed over from this process's kept analyses, so the later per-track runs find
 * memos ready. `remember_audio` and `analysis_rate` expose the memo module's in-process analysis
 * to the engine, converting the integer tempo range to doubles.
 */
#include "djcore/beatgrid/beatgrid.hpp"

#include <fmt/format.h>

#include "djcore/beatgrid/analysis_memo.hpp"
#include "djcore/common/ordered_pool.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/process/process.hpp"

namespace djcore::beatgrid {

namespace {

// The command's arguments after the selection, in the order the program documents.
std::vector<std::string> grid_args(std::vector<std::string> args, TempoRange range) {
    // With the default range this appends "--bpm-range 70 140 --write" after the selection.
    args.insert(args.end(),
                {"--bpm-range", std::to_string(range.low), std::to_string(range.high), "--write"});
    return args;
}

std::vector<std::string> cue_args(std::vector<std::string> args, TempoRange range,
                                  beats::LoopMode mode, bool use_mixxx_grid) {
    // `LoopMode::Types` gives "types" and any other mode gives "best"; "--use-mixxx-grid" goes
    // after "--write" only when asked for.
    args.insert(args.end(),
                {"--bpm-range", std::to_string(range.low), std::to_string(range.high),
                 "--loop-mode", mode == beats::LoopMode::Types ? "types" : "best", "--write"});
    if (use_mixxx_grid) args.emplace_back("--use-mixxx-grid");
    return args;
}

gridan::BpmRange bpm_range(TempoRange range) {
    return {static_cast<double>(range.low), static_cast<double>(range.high)};
}

// " — {n} tracks" when the playlist's size is known.
std::string tracks_part(std::int64_t total) {
    // A count of 0 or less adds nothing; 12 gives " — 12 tracks".
    return total > 0 ? fmt::format(" — {} tracks", total) : "";
}

}  // namespace

bool write_beatgrids(const std::string& playlist, TempoRange range, const LogFn& log,
                     const ProgressFn& progress) {
    // The same count becomes `_run_beatgrid`'s total, narrowed to int, which the per-track lines
    // show as "n/total".
    const auto total = mixxxdb::playlist_track_count(playlist);
    log(fmt::format("\nAnalyzing beatgrids and writing them to Mixxx{}…", tracks_part(total)));
    return _run_beatgrid(grid_args({"mixxx", "--playlist", playlist}, range), log, GRID_WHAT,
                         GRID_ACTION, static_cast<int>(total), progress);
}

bool write_cues(const std::string& playlist, TempoRange range, const LogFn& log,
                const ProgressFn& progress, beats::LoopMode mode, bool use_mixxx_grid) {
    const auto total = mixxxdb::playlist_track_count(playlist);
    log(fmt::format("\nGenerating hotcues + loops and writing them to Mixxx{}…",
                    tracks_part(total)));
    return _run_beatgrid(cue_args({"cues", "--playlist", playlist}, range, mode, use_mixxx_grid),
                         log, CUES_WHAT, CUES_ACTION, static_cast<int>(total), progress);
}

// One file is selected by "--query" with Mixxx's location text; the total is fixed at 1 and no
// progress is reported.
bool write_beatgrid_one(const std::filesystem::path& path, TempoRange range, const LogFn& log) {
    return _run_beatgrid(grid_args({"mixxx", "--query", mixxxdb::location_text(path)}, range), log,
                         GRID_WHAT, GRID_ACTION, 1, nullptr);
}

int analysis_rate() {
    return gridan::ANALYSIS_RATE;
}

gridan::Analysis remember_audio(const std::filesystem::path& file, const std::vector<float>& mono,
                                TempoRange range) {
    return remember_analysis_of(file, mono, bpm_range(range));
}

// Returns silently when the program is missing. Each file is first offered to
// `hand_over_analysis`, and only files with no kept analysis for this range reach the program,
// which runs with as many jobs as `track_workers()` gives.
void look_ahead(const std::vector<std::filesystem::path>& files, TempoRange range) {
    const auto program = grid_program();
    if (!program) return;
    std::vector<std::filesystem::path> to_decode;
    for (const auto& f : files) {
        if (!hand_over_analysis(mixxxdb::location_text(f), f, bpm_range(range)))
            to_decode.push_back(f);
    }
    if (to_decode.empty()) return;
    std::vector<std::string> argv = {program->string(),
                                     "lookahead",
                                     "--bpm-range",
                                     std::to_string(range.low),
                                     std::to_string(range.high),
                                     "--jobs",
                                     std::to_string(track_workers())};
    for (const auto& f : to_decode) argv.push_back(mixxxdb::location_text(f));
    try {
        // Runs from the program's folder, as `_run_beatgrid` does. The exit status is not
        // examined: memos that were not written simply leave the work to the per-track runs.
        process::_run(argv, {.cwd = program->parent_path(), .cancellable = true});
    } catch (const std::exception&) {
        // The per-track runs analyse what is missing.
    }
}

// The cue counterpart of `write_beatgrid_one`: same "--query" selection, a total of 1 and no
// progress callback.
bool write_cues_one(const std::filesystem::path& path, TempoRange range, const LogFn& log,
                    beats::LoopMode mode, bool use_mixxx_grid) {
    return _run_beatgrid(
        cue_args({"cues", "--query", mixxxdb::location_text(path)}, range, mode, use_mixxx_grid),
        log, CUES_WHAT, CUES_ACTION, 1, nullptr);
}

}  // namespace djcore::beatgrid
