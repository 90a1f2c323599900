// Accuracy and cost of the grid analyzer on a generated corpus with known truth: tempo, beats,
// the "1", hot cues at section changes, the warp guard, and analysis time against the decode.
//
// Usage: bench_grid [--tracks N] [--runs R] [--keep DIR]   (defaults: 40 tracks, 3 runs)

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

namespace fs = std::filesystem;
using namespace djcore::gridan;
using grid_bench::Truth;
using grid_bench::Variant;

namespace {

constexpr double TOL = 0.070;
const BpmRange RANGE{70, 140};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The true beats at the metrical level the range folds the tempo to.
std::vector<double> reference_beats(const Truth& t, double folded) {
    const double ratio = folded / t.bpm;
    std::vector<double> out;
    if (std::abs(ratio - 1) < 0.01) return t.beats;
    if (ratio < 1) {  // every other beat, from a downbeat
        const double first_down = t.downbeats.front();
        for (double b : t.beats) {
            const auto k = std::lround((b - first_down) * t.bpm / 60);
            if (k % 2 == 0) out.push_back(b);
        }
        return out;
    }
    for (std::size_t i = 0; i + 1 < t.beats.size(); ++i) {
        out.push_back(t.beats[i]);
        out.push_back((t.beats[i] + t.beats[i + 1]) / 2);
    }
    return out;
}

double f_measure(const std::vector<double>& est, const std::vector<double>& ref) {
    if (est.empty() || ref.empty()) return 0;
    std::size_t hits = 0, j = 0;
    for (double r : ref) {
        while (j < est.size() && est[j] < r - TOL) ++j;
        if (j < est.size() && std::abs(est[j] - r) <= TOL) {
            ++hits;
            ++j;
        }
    }
    const double p = static_cast<double>(hits) / static_cast<double>(est.size());
    const double r = static_cast<double>(hits) / static_cast<double>(ref.size());
    return p + r > 0 ? 2 * p * r / (p + r) : 0;
}

double nearest(const std::vector<double>& v, double x) {
    double best = 1e9;
    for (double y : v) best = std::min(best, std::abs(x - y));
    return best;
}

struct Row {
    std::string variant;
    bool steady = true, tempo_ok = false, down_ok = false, has_grid = false, warp = false;
    double f = 0, cue_share = 0, decode_s = 0, analysis_s = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int tracks = 40, runs = 3;
    fs::path dir = fs::temp_directory_path() / ("korvel-grid-bench-" + std::to_string(::getpid()));
    bool keep = false;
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
    const Variant variants[] = {Variant::Plain,      Variant::CutMidBar, Variant::QuietIntro,
                                Variant::Swing,      Variant::Breakbeat, Variant::Breakdown,
                                Variant::AccentFree, Variant::Drifting};
    const double tempos[] = {124, 126, 128, 122, 174, 125, 120, 130, 140, 100, 90, 110, 174, 170};
    const char* formats[] = {".mp3", ".flac", ".flac", ".m4a"};
    std::vector<Row> rows;
    for (int i = 0; i < tracks; ++i) {
        grid_bench::TrackRecipe recipe;
        recipe.variant = variants[i % 8];
        recipe.bpm = tempos[(i * 5 + i / 8) % 14];
        recipe.seconds = 180 + (i * 37) % 181;
        recipe.ext = formats[i % 4];
        recipe.rate = i % 4 == 2 ? 48000 : 44100;
        recipe.seed = static_cast<unsigned>(i + 1);
        recipe.name = std::to_string(i) + "_" + grid_bench::variant_name(recipe.variant);
        const fs::path file = dir / (recipe.name + recipe.ext);
        const Truth truth = grid_bench::write_track(file, recipe);

        Row row;
        row.variant = grid_bench::variant_name(recipe.variant);
        row.steady = truth.steady;
        std::vector<double> decode_t, analysis_t;
        Analysis a;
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
        row.warp = warp_guard(measure_drift(a.tracked_beats)).warp;
        const double folded = fold_into_range(truth.bpm, RANGE);
        if (a.grid) {
            row.has_grid = true;
            row.tempo_ok = std::abs(a.grid->bpm - folded) <= 0.01;
            std::vector<double> est;
            for (double t = a.grid->first_beat_sec; t <= a.duration_sec; t += a.grid->beat_sec()) {
                est.push_back(t);
            }
            row.f = f_measure(est, reference_beats(truth, folded));
            row.down_ok = nearest(truth.downbeats, a.grid->first_beat_sec) <= TOL;
            int hot = 0, near = 0;
            for (const auto& c :
                 plan_cues(*a.grid, a.duration_sec, djcore::beats::LoopMode::Best)) {
                if (c.kind != CueKind::HotCue) continue;
                ++hot;
                near += nearest(truth.section_starts, c.pos_sec) <= 60.0 / truth.bpm;
            }
            row.cue_share = hot ? static_cast<double>(near) / hot : 0;
        }
        std::printf(
            "%-22s %6.1f BPM %5.0fs %-5s grid %s tempo %s F %.3f '1' %s cues %.2f "
            "decode %.2fs analysis %.2fs warp %d\n",
            recipe.name.c_str(), recipe.bpm, recipe.seconds, recipe.ext.c_str(),
            a.grid ? "yes" : "no ", row.tempo_ok ? "ok " : "BAD", row.f,
            row.down_ok ? "ok " : "BAD", row.cue_share, row.decode_s, row.analysis_s, row.warp);
        std::fflush(stdout);
        rows.push_back(row);
        if (!keep) fs::remove(file);
    }
    int edges_ok = 0;
    for (const char* kind : {"silence", "clip", "pad"}) {
        const fs::path file = dir / (std::string(kind) + ".mp3");
        grid_bench::write_edge(file, kind);
        const auto a = analyze_file(file, RANGE);
        std::printf("%-22s grid %s (%s)\n", kind, a.grid ? "yes" : "no ", a.no_grid_reason.c_str());
        edges_ok += !a.grid;
        if (!keep) fs::remove(file);
    }

    std::map<std::string, std::vector<const Row*>> groups;
    for (const auto& r : rows) {
        groups[r.variant].push_back(&r);
        groups["overall"].push_back(&r);
        // A constant grid cannot follow a wandering tempo; that is the warp's job.
        if (r.steady) groups["overall, steady tempo"].push_back(&r);
    }
    std::printf(
        "\n| group | tracks | tempo exact (steady) | beat F mean / min | \"1\" on a downbeat | hot "
        "cues at a section | warp: steady kept / drifting flagged | analysis / decode "
        "|\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [name, g] : groups) {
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
            ratio.push_back(r->analysis_s / r->decode_s);
        }
        const double n = static_cast<double>(g.size());
        std::printf(
            "| %s | %zu | %d/%d | %.3f / %.3f | %.0f %% | %.0f %% | %d/%d / %d/%d | %.0f %% |\n",
            name.c_str(), g.size(), tempo, steady, fsum / n, fmin, 100.0 * down / n,
            100.0 * cues / n, steady_kept, steady, flagged, drifting, 100.0 * median(ratio));
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("\nedge cases without a grid: %d/3; peak memory %.0f MB\n", edges_ok,
                static_cast<double>(ru.ru_maxrss) / 1024.0);
    if (!keep) fs::remove_all(dir);
    return 0;
}
