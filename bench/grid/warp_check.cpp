/*
 * Checks the tempo lock end to end and measures memory for the grid benchmark. warp_and_check
 * warps a copy of a track with the program, reads the warped file's path and reported stretch time
 * from its output, then analyses the warped file again. The warped grid is scored against the true
 * beats, carried through a straightening map rebuilt from the original analysis. f_measure and
 * nearest do the scoring, and child_peak_mb reads the peak resident size of a forked child.
 */
#include "warp_check.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "djcore/common/rounding.hpp"
#include "djcore/gridan/analyzer.hpp"
#include "djcore/gridan/time_map.hpp"
#include "djcore/gridan/tracker.hpp"
#include "djcore/gridan/warp_guard.hpp"
#include "djcore/process/process.hpp"

namespace grid_bench {

namespace fs = std::filesystem;
using namespace djcore::gridan;

namespace {

// Where a source time lands on the map: linear between its points, unchanged slope outside.
double through(const TimeMap& map, double t) {
    // The points must be sorted by source time for the binary search. Outside them the offset of
    // the nearest end point is kept, so a time 2 s before the first point lands 2 s before its
    // target.
    const auto& p = map.points;
    if (p.empty()) return t;
    if (t <= p.front().first) return p.front().second + (t - p.front().first);
    if (t >= p.back().first) return p.back().second + (t - p.back().first);
    // Since t lies strictly inside, hi is never the first point. Example: points (10, 10.2) and
    // (20, 20.0) with t = 15 give f = 0.5 and 15.1.
    const auto hi = std::upper_bound(p.begin(), p.end(), t,
                                     [](double x, const auto& q) { return x < q.first; });
    const auto lo = hi - 1;
    const double f = (t - lo->first) / (hi->first - lo->first);
    return lo->second + f * (hi->second - lo->second);
}

std::vector<double> moved(const TimeMap& map, const std::vector<double>& times) {
    std::vector<double> out;
    for (double t : times) out.push_back(through(map, t));
    return out;
}

}  // namespace

// Greedy one-to-one matching in time order, so both lists must be sorted and each estimate counts
// once. Example: 10 estimates, 8 references and 6 hits give precision 0.6, recall 0.75 and F =
// 0.667.
double f_measure(const std::vector<double>& est, const std::vector<double>& ref) {
    if (est.empty() || ref.empty()) return 0;
    std::size_t hits = 0, j = 0;
    for (double r : ref) {
        while (j < est.size() && est[j] < r - TOLERANCE_SEC) ++j;
        if (j < est.size() && std::abs(est[j] - r) <= TOLERANCE_SEC) {
            ++hits;
            ++j;
        }
    }
    const double p = static_cast<double>(hits) / static_cast<double>(est.size());
    const double r = static_cast<double>(hits) / static_cast<double>(ref.size());
    return p + r > 0 ? 2 * p * r / (p + r) : 0;
}

// Returns 1e9 for an empty list, which fails any tolerance test.
double nearest(const std::vector<double>& v, double x) {
    double best = 1e9;
    for (double y : v) best = std::min(best, std::abs(x - y));
    return best;
}

WarpCheck warp_and_check(const std::string& program, const fs::path& file, const Analysis& before,
                         const std::vector<double>& beats, const std::vector<double>& downbeats,
                         const BpmRange& range) {
    WarpCheck out;
    // The warp runs in place on a copy beside the original, overwritten on each run.
    const fs::path copy = file.parent_path() / ("warp_" + file.filename().string());
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    const auto r = djcore::process::_run({program, "warp", "--inplace", copy.string()});
    fs::path result;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The path is the text after the last tab; the stretch time starts right after the 12
        // characters of the marker.
        if (line.rfind("RESULT\t", 0) == 0) result = line.substr(line.rfind('\t') + 1);
        const auto at = line.find("rubberband: ");
        if (at != std::string::npos) out.rubberband_sec = std::stod(line.substr(at + 12));
    }
    out.warped = r.returncode == 0 && !result.empty() && fs::exists(result);
    if (!out.warped) return out;
    const Analysis after = analyze_file(result, range);
    const auto m = measure_drift(after.tracked_beats);
    out.steady_after = warp_guard(m).reason.find("al strak") != std::string::npos;
    out.wobble_after_ms = m.wobble_rms_ms;
    fs::remove(result);
    // The program's map, made the same way from the same decode.
    const auto drift = measure_drift(before.tracked_beats);
    // The period uses the tempo rounded half to even, so 123.5 and 124.5 both give 124 BPM.
    const TimeMap map = straighten(before.tracked_beats, 60.0 / djcore::round_half_even(drift.bpm),
                                   before.duration_sec);
    if (after.grid) {
        std::vector<double> ref = moved(map, beats);
        // The range halved the true tempo: every other beat, counted from a downbeat. Compared
        // with the true beats, not the tracked ones: the tracker may count at another level.
        std::vector<double> gaps;
        for (std::size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
        std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2),
                         gaps.end());
        // The median gap is taken with nth_element on a local copy; a 0.5 s median gives 120 BPM.
        const double true_bpm = gaps.empty() ? 0 : 60.0 / gaps[gaps.size() / 2];
        // Example: at a true 174 BPM, a grid at 87 is below 130.5, so only the beats with the
        // first downbeat's index parity remain. downbeats must be non-empty, and its first value
        // must appear exactly in beats.
        if (after.grid->bpm < 0.75 * true_bpm) {
            const auto first_down = std::find(beats.begin(), beats.end(), downbeats.front());
            const auto parity = (first_down - beats.begin()) % 2;
            std::vector<double> half;
            for (std::size_t i = 0; i < ref.size(); ++i) {
                if (static_cast<long>(i) % 2 == parity) half.push_back(ref[i]);
            }
            ref = half;
        }
        std::vector<double> est;
        for (double t = after.grid->first_beat_sec; t <= after.duration_sec;
             t += after.grid->beat_sec()) {
            est.push_back(t);
        }
        out.f_after = f_measure(est, ref);
        // True only when the grid's first beat lies within 70 ms of a mapped true downbeat.
        out.down_after =
            nearest(moved(map, downbeats), after.grid->first_beat_sec) <= TOLERANCE_SEC;
    }
    return out;
}

double child_peak_mb(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    // On Linux ru_maxrss is in kilobytes, so 204800 reads as 200 MB.
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace grid_bench
