// Accuracy and cost of the grid analyzer on a generated corpus with known truth: tempo, beats,
// the "1", hot cues at section changes, the warp guard and the warp itself (through the
// program), analysis time against the decode, and the peak memory and rubberband time on ten
// minutes.
//
// Usage: bench_grid [--tracks N] [--runs R] [--keep DIR]   (defaults: 40 tracks, 3 runs)
// --keep DIR keeps the generated files there and uses the ones already there on a rerun.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "djcore/gridan/analyzer.hpp"
#include "djcore/gridan/cue_plan.hpp"
#include "djcore/gridan/decode.hpp"
#include "djcore/gridan/tracker.hpp"
#include "djcore/gridan/warp_guard.hpp"
#include "generator.hpp"
#include "warp_check.hpp"

namespace fs = std::filesystem;
using namespace djcore::gridan;
using grid_bench::f_measure;
using grid_bench::nearest;
using grid_bench::TOLERANCE_SEC;
using grid_bench::Truth;
using grid_bench::Variant;

namespace {

// The tempo window the analyzer is asked to report in. Generated tempos outside it, such as 174,
// 180 or 160 from `recipe_for`, are judged against `fold_into_range` of the true tempo, not the
// tempo they were made at.
const BpmRange RANGE{70, 140};

// Takes a copy so sorting leaves the caller's vector alone. For an even count it returns the upper
// middle value rather than an average, e.g. {1, 2, 3, 4} gives 3, and 0 for an empty vector.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The true beats at the metrical level the range folds the tempo to.
std::vector<double> reference_beats(const Truth& t, double folded) {
    // The result depends on the ratio of folded to true tempo. Within 1 % it is the true beats as
    // they are. Below 1, the tempo was halved, so every other beat is kept. Above 1, the tempo was
    // doubled, so a midpoint is added after each beat that has a successor.
    const double ratio = folded / t.bpm;
    std::vector<double> out;
    if (std::abs(ratio - 1) < 0.01) return t.beats;
    if (ratio < 1) {  // every other beat, counted from a downbeat
        // Finds the first downbeat by exact equality, which holds because `synthesise` pushes the
        // same value into both lists. If that downbeat is beat index 1, parity is 1 and beats 1,
        // 3, 5 … are kept, so the half-tempo grid still lands on every "1".
        const auto first_down = std::find(t.beats.begin(), t.beats.end(), t.downbeats.front());
        const long parity = (first_down - t.beats.begin()) % 2;
        for (std::size_t i = 0; i < t.beats.size(); ++i) {
            if (static_cast<long>(i) % 2 == parity) out.push_back(t.beats[i]);
        }
        return out;
    }
    for (std::size_t i = 0; i + 1 < t.beats.size(); ++i) {
        out.push_back(t.beats[i]);
        out.push_back((t.beats[i] + t.beats[i + 1]) / 2);
    }
    return out;
}

// Keeps values up to and including `end`, in order. It uses the same inclusive bound as the
// estimated-grid loop in `main`, so both sides of the F-measure stop at the same time.
std::vector<double> until(const std::vector<double>& v, double end) {
    std::vector<double> out;
    for (double x : v) {
        if (x <= end) out.push_back(x);
    }
    return out;
}

// A constant grid can only follow a wandering tempo for a while: a drifting track's grid is
// judged where a DJ starts it, its whole length only after the warp.
constexpr double DRIFT_JUDGED_SEC = 30;

// One row per generated track. `f` is the beat F-measure and `cue_share` the fraction of hot cues
// near a section start. `decode_s` and `analysis_s` are medians over the runs. `after` is filled
// only when `warp` is set.
struct Row {
    std::string variant;
    bool steady = true, tempo_ok = false, down_ok = false, has_grid = false, warp = false;
    double f = 0, cue_share = 0, decode_s = 0, analysis_s = 0, wobble_ms = 0;
    grid_bench::WarpCheck after;
};

// Derives every property from the index alone, so a rerun with `--keep` rebuilds the same recipe
// for each kept file. The `i / 8` term shifts the tempo each time the eight variants come round
// again. For example, i = 9 gives CutMidBar, tempo index (45 + 1) % 18 = 10, i.e. 90 BPM, and 180
// + 333 % 181 = 332 s as FLAC at 44100 Hz.
grid_bench::TrackRecipe recipe_for(int i) {
    const Variant variants[] = {Variant::Plain,      Variant::CutMidBar, Variant::QuietIntro,
                                Variant::Swing,      Variant::Breakbeat, Variant::Breakdown,
                                Variant::AccentFree, Variant::Drifting};
    // Most at 120-130, some at 174, the ends of 70-180 covered.
    const double tempos[] = {124, 126, 128, 122, 174, 125, 120, 130, 140,
                             100, 90,  110, 174, 170, 70,  180, 85,  160};
    const char* formats[] = {".mp3", ".flac", ".flac", ".m4a"};
    grid_bench::TrackRecipe recipe;
    recipe.variant = variants[i % 8];
    recipe.bpm = tempos[(i * 5 + i / 8) % 18];
    recipe.seconds = 180 + (i * 37) % 181;
    recipe.ext = formats[i % 4];
    recipe.rate = i % 4 == 2 ? 48000 : 44100;
    recipe.seed = static_cast<unsigned>(i + 1);
    recipe.name = std::to_string(i) + "_" + grid_bench::variant_name(recipe.variant);
    return recipe;
}

// The file, generated unless a kept one is there already; its truth either way.
Truth track_file(const fs::path& file, const grid_bench::TrackRecipe& recipe) {
    // For a kept file the truth is recomputed with `synthesise` and the samples are thrown away.
    // This relies on the seeded generator giving the same beats for the same recipe.
    if (!fs::exists(file)) return grid_bench::write_track(file, recipe);
    Truth truth;
    grid_bench::synthesise(recipe, truth);
    return truth;
}

}  // namespace

int main(int argc, char** argv) {
    int tracks = 40, runs = 3;
    // The default folder is unique per process and removed at the end. `--keep` replaces it with a
    // fixed folder whose files survive.
    fs::path dir = fs::temp_directory_path() / ("korvel-grid-bench-" + std::to_string(::getpid()));
    bool keep = false;
    // Arguments are read in flag–value pairs. An unknown flag skips its value, and a lone trailing
    // argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--tracks") tracks = std::stoi(argv[i + 1]);
        if (a == "--runs") runs = std::stoi(argv[i + 1]);
        if (a == "--keep") {
            dir = argv[i + 1];
            keep = true;
        }
    }
    fs::create_directories(dir);
    std::vector<Row> rows;
    for (int i = 0; i < tracks; ++i) {
        const auto recipe = recipe_for(i);
        const fs::path file = dir / (recipe.name + recipe.ext);
        const Truth truth = track_file(file, recipe);

        Row row;
        row.variant = grid_bench::variant_name(recipe.variant);
        row.steady = truth.steady;
        std::vector<double> decode_t, analysis_t;
        Analysis a;
        // Decode and analysis are repeated `runs` times for stable timings. Only the last run's
        // `Analysis` is kept for the accuracy checks.
        for (int r = 0; r < runs; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto samples = decode_track(file);
            const auto t1 = std::chrono::steady_clock::now();
            a = analyze_samples(*samples, RANGE);
            const auto t2 = std::chrono::steady_clock::now();
            decode_t.push_back(std::chrono::duration<double>(t1 - t0).count());
            analysis_t.push_back(std::chrono::duration<double>(t2 - t1).count());
        }
        row.decode_s = median(decode_t);
        row.analysis_s = median(analysis_t);
        // The warp decision is made from the analyzer's own tracked beats, not from the truth, so
        // drifting tracks that are not flagged show up in the table.
        const auto drift = measure_drift(a.tracked_beats);
        row.warp = warp_guard(drift).warp;
        row.wobble_ms = drift.wobble_rms_ms;
        const double folded = fold_into_range(truth.bpm, RANGE);
        // Steady tracks are judged over their whole length. Drifting ones are judged only over the
        // first `DRIFT_JUDGED_SEC`.
        const double judged_until = truth.steady ? a.duration_sec : DRIFT_JUDGED_SEC;
        if (a.grid) {
            row.has_grid = true;
            // Counts as exact only within 0.01 BPM of the folded true tempo.
            row.tempo_ok = std::abs(a.grid->bpm - folded) <= 0.01;
            std::vector<double> est;
            // Expands the constant grid into beat times from its first beat up to the judged end,
            // for comparison with the reference beats.
            for (double t = a.grid->first_beat_sec; t <= judged_until; t += a.grid->beat_sec()) {
                est.push_back(t);
            }
            row.f = f_measure(est, until(reference_beats(truth, folded), judged_until));
            // The "1" is right when the grid's first beat lies within `TOLERANCE_SEC` of some true
            // downbeat.
            row.down_ok = nearest(truth.downbeats, a.grid->first_beat_sec) <= TOLERANCE_SEC;
            int hot = 0, near = 0;
            for (const auto& c :
                 plan_cues(*a.grid, a.duration_sec, djcore::beats::LoopMode::Best)) {
                if (c.kind != CueKind::HotCue) continue;
                ++hot;
                // A hot cue counts when it lies within one true beat of a section start. The
                // window uses the unfolded tempo, e.g. 0.5 s at 120 BPM.
                near += nearest(truth.section_starts, c.pos_sec) <= 60.0 / truth.bpm;
            }
            // A track without hot cues scores 0 rather than dividing by zero.
            row.cue_share = hot ? static_cast<double>(near) / hot : 0;
        }
        // Only tracks the guard flags are run through the program's warp and then rechecked
        // against the true beats.
        if (row.warp) {
            row.after = grid_bench::warp_and_check(KORVEL_GRID, file, a, truth.beats,
                                                   truth.downbeats, RANGE);
        }
        std::printf(
            "%-22s %6.1f BPM %5.0fs %-5s grid %s tempo %s F %.3f '1' %s cues %.2f "
            "decode %.2fs analysis %.2fs warp %d",
            recipe.name.c_str(), recipe.bpm, recipe.seconds, recipe.ext.c_str(),
            a.grid ? "yes" : "no ", row.tempo_ok ? "ok " : "BAD", row.f,
            row.down_ok ? "ok " : "BAD", row.cue_share, row.decode_s, row.analysis_s, row.warp);
        if (row.warp) {
            std::printf(" -> rubberband %.1fs steady %d wobble %.1fms F %.3f '1' %s",
                        row.after.rubberband_sec, row.after.steady_after, row.after.wobble_after_ms,
                        row.after.f_after, row.after.down_after ? "ok" : "BAD");
        }
        std::printf("\n");
        std::fflush(stdout);
        rows.push_back(row);
        if (!keep) fs::remove(file);
    }
    // Each edge case on five files of different formats.
    int edges = 0, edges_ok = 0;
    // Three kinds times five extensions gives 15 files. `edges % 5` numbers the files of each kind
    // 0 to 4. A file counts as a success only when the analyzer declines to give a grid.
    for (const char* kind : {"silence", "clip", "pad"}) {
        for (const char* ext : {".mp3", ".flac", ".m4a", ".mp3", ".flac"}) {
            const fs::path file = dir / (std::string(kind) + std::to_string(edges % 5) + ext);
            if (!fs::exists(file)) grid_bench::write_edge(file, kind);
            const auto a = analyze_file(file, RANGE);
            std::printf("%-22s grid %s (%s)\n", file.filename().c_str(), a.grid ? "yes" : "no ",
                        a.no_grid_reason.c_str());
            ++edges;
            edges_ok += !a.grid;
            if (!keep) fs::remove(file);
        }
    }
    // Ten minutes of a drifting track: the analysis's peak memory in the program, and the
    // warp's rubberband time.
    grid_bench::TrackRecipe ten;
    // Tempo and rate keep the `TrackRecipe` defaults. Only variant, length, format and seed are
    // set here.
    ten.variant = Variant::Drifting;
    ten.seconds = 600;
    ten.ext = ".flac";
    ten.seed = 2;
    const fs::path ten_file = dir / "ten_minutes.flac";
    const Truth ten_truth = track_file(ten_file, ten);
    // Peak memory is taken from a child process running the program's dry-run warp, so it reflects
    // the program's analysis rather than this process.
    const double ten_mb =
        grid_bench::child_peak_mb({KORVEL_GRID, "warp", "--dry-run", ten_file.string()});
    const auto ten_analysis = analyze_file(ten_file, RANGE);
    const auto ten_warp = grid_bench::warp_and_check(KORVEL_GRID, ten_file, ten_analysis,
                                                     ten_truth.beats, ten_truth.downbeats, RANGE);
    if (!keep) fs::remove(ten_file);

    // Every row goes into its variant's group and into "overall", and steady rows also go into
    // "overall, steady tempo". `std::map` prints the groups in name order.
    std::map<std::string, std::vector<const Row*>> groups;
    for (const auto& r : rows) {
        groups[r.variant].push_back(&r);
        groups["overall"].push_back(&r);
        if (r.steady) groups["overall, steady tempo"].push_back(&r);
    }
    std::printf(
        "\n| group | tracks | tempo exact (steady) | beat F mean / min | \"1\" on a downbeat | hot "
        "cues at a section | warp: steady kept / drifting flagged | analysis / decode "
        "|\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [name, g] : groups) {
        // Tempo exactness and "steady kept" are counted over steady tracks only, and "flagged"
        // over drifting tracks only. `fmin` starts at 1, the highest possible F-measure.
        int steady = 0, tempo = 0, down = 0, drifting = 0, flagged = 0, steady_kept = 0;
        double fsum = 0, fmin = 1, cues = 0;
        std::vector<double> ratio;
        for (const Row* r : g) {
            if (r->steady) {
                ++steady;
                tempo += r->tempo_ok;
                steady_kept += !r->warp;
            } else {
                ++drifting;
                flagged += r->warp;
            }
            fsum += r->f;
            fmin = std::min(fmin, r->f);
            down += r->down_ok;
            cues += r->cue_share;
            // The cost of analysis as a share of the decode, per track. The table shows the
            // group's median as a percentage.
            ratio.push_back(r->analysis_s / r->decode_s);
        }
        // Never zero, because a group exists only once a row has been pushed into it.
        const double n = static_cast<double>(g.size());
        std::printf(
            "| %s | %zu | %d/%d | %.3f / %.3f | %.0f %% | %.0f %% | %d/%d / %d/%d | %.0f %% |\n",
            name.c_str(), g.size(), tempo, steady, fsum / n, fmin, 100.0 * down / n,
            100.0 * cues / n, steady_kept, steady, flagged, drifting, 100.0 * median(ratio));
    }
    int warped = 0, straight = 0, wobble_ok = 0;
    double f_after = 0;
    std::vector<double> rb, steady_wobble;
    for (const auto& r : rows) {
        if (r.steady) steady_wobble.push_back(r.wobble_ms);
    }
    for (const auto& r : rows) {
        // Counts only tracks that were both flagged and actually warped by the program.
        if (!r.warp || !r.after.warped) continue;
        ++warped;
        straight += r.after.steady_after;
        wobble_ok += r.after.wobble_after_ms <= 5.0;
        f_after += r.after.f_after;
        rb.push_back(r.after.rubberband_sec);
    }
    std::printf(
        "\nwarped by the program: %d; afterwards \"al strak\" %d, wobble <= 5 ms %d, beat F mean "
        "%.3f; rubberband median %.1f s; wobble of the steady tracks as generated: median %.1f "
        "ms\n",
        warped, straight, wobble_ok, warped ? f_after / warped : 0.0, median(rb),
        median(steady_wobble));
    std::printf(
        "ten minutes (drifting): analysis peak memory %.0f MB; rubberband %.1f s, afterwards "
        "steady %d, wobble %.1f ms, beat F %.3f\n",
        ten_mb, ten_warp.rubberband_sec, ten_warp.steady_after, ten_warp.wobble_after_ms,
        ten_warp.f_after);
    // On Linux `ru_maxrss` is in kilobytes, hence the division by 1024 for megabytes.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("edge cases without a grid: %d/%d; peak memory of this run %.0f MB\n", edges_ok,
                edges, static_cast<double>(ru.ru_maxrss) / 1024.0);
    if (!keep) fs::remove_all(dir);
    return 0;
}
