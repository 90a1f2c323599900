/*
 * Measures each track's integrated loudness, loudness range and tagged BPM in a folder (plus any
 * extra files), standardises each measure within the set, and maps the combined score to an energy
 * of 1..10 and 1..5 stars keyed by file name. analyze_energy gathers the inputs in file order
 * through the ordered pool and hands them to score_energy. energy_order and write_energy_ratings
 * take a ready Energies map or call analyze_energy themselves. energy_order then sorts by tempo
 * and energy, writes the playlist and logs tempo jumps; write_energy_ratings writes the ratings
 * into the tags.
 */
#include "djcore/analyze/energy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "djcore/analyze/loudness.hpp"
#include "djcore/analyze/m3u8.hpp"
#include "djcore/common/ordered_pool.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/writers.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::analyze {

namespace fs = std::filesystem;

namespace {

// Mean and population standard deviation of one measure over the set.
struct Stat {
    double mean;
    double dev;
};

// With fewer than two values there is no statistic, so z gives 0 and that measure drops out of
// every score. The deviation divides by n, not n-1; a zero deviation becomes 1, so identical
// values all get z = 0 instead of a division by zero. Example: {2, 4} gives mean 3, dev 1.
std::optional<Stat> stat_of(const std::vector<double>& values) {
    if (values.size() < 2) return std::nullopt;
    double mean = 0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    double var = 0;
    for (double v : values) var += (v - mean) * (v - mean);
    const double dev = std::sqrt(var / static_cast<double>(values.size()));
    return Stat{mean, dev == 0 ? 1.0 : dev};
}

// A missing value or a missing statistic contributes a neutral 0 to the weighted sum.
double z(std::optional<double> v, const std::optional<Stat>& s) {
    if (!v || !s) return 0.0;
    return (*v - s->mean) / s->dev;
}

// Extra files are appended after the folder's own files, and only when they exist; a failing
// existence check counts as absent.
std::vector<fs::path> set_files(const fs::path& folder, const std::vector<fs::path>& extra) {
    auto files = tools::_audio_files(folder);
    for (const auto& f : extra) {
        std::error_code ec;
        if (fs::exists(f, ec)) files.push_back(f);
    }
    return files;
}

// Case-folded name, used as the last sort key so ties do not depend on letter case.
std::string lower(const std::string& s) {
    return to_utf8(ulower(to_ustr(s)));
}

}  // namespace

// Statistics use every track that has a measure, but only tracks with a loudness get a score;
// score = 0.55 z(loud) + 0.30 z(bpm) - 0.15 z(lra), so a wider loudness range lowers energy.
// Results are keyed by file name, so a later input with the same name replaces the earlier record.
Energies score_energy(const std::vector<EnergyInput>& inputs) {
    std::vector<double> louds, bpms, lras;
    for (const auto& in : inputs) {
        if (in.loud) louds.push_back(*in.loud);
        if (in.bpm) bpms.push_back(*in.bpm);
        if (in.lra) lras.push_back(*in.lra);
    }
    const auto s_loud = stat_of(louds), s_bpm = stat_of(bpms), s_lra = stat_of(lras);
    std::vector<std::pair<const EnergyInput*, double>> scores;
    for (const auto& in : inputs) {
        if (!in.loud) continue;
        const std::optional<double> bpm = in.bpm ? std::optional<double>(*in.bpm) : std::nullopt;
        scores.emplace_back(&in, E_W_LOUD * z(in.loud, s_loud) + E_W_BPM * z(bpm, s_bpm) -
                                     E_W_LRA * z(in.lra, s_lra));
    }
    Energies out;
    if (scores.empty()) return out;
    double lo = scores.front().second, hi = lo;
    for (const auto& [in, s] : scores) lo = std::min(lo, s), hi = std::max(hi, s);
    // Min-max normalisation onto [0, 1]; when all scores are equal the range is taken as 1, so
    // every track gets frac 0, energy 1 and one star.
    const double range = hi - lo == 0 ? 1.0 : hi - lo;
    for (const auto& [in, s] : scores) {
        const double frac = (s - lo) / range;
        EnergyRecord r;
        // Example: frac 0.5 gives 0.5 * 9 + 1 = 5.5, which rounds half-to-even to 6; stars are 0.5
        // * 4 + 1 = 3.
        r.energy = static_cast<int>(round_half_even_int(frac * 9 + 1));
        r.stars = std::clamp(static_cast<int>(round_half_even_int(frac * 4 + 1)), 1, 5);
        r.loud = *in->loud;
        r.lra = in->lra;
        r.bpm = in->bpm;
        out[in->name] = r;
    }
    return out;
}

Energies analyze_energy(const fs::path& folder, const LogFn&, const ProgressFn& progress,
                        const std::vector<fs::path>& extra_files) {
    const auto files = set_files(folder, extra_files);
    std::vector<EnergyInput> inputs;
    const int n = static_cast<int>(files.size());
    // Measurements not yet cached are ffmpeg runs: one file per worker.
    const auto measure = [&](std::size_t i) {
        const Loudness l = _measure_loudness(files[i], false);
        return EnergyInput{files[i].filename().string(), l.integrated, l.range,
                           tags::_read_bpm_cam(files[i]).bpm};
    };
    const auto report = [&](std::size_t i, EnergyInput& input) {
        inputs.push_back(std::move(input));
        if (progress) progress(static_cast<int>(i) + 1, n);
    };
    for_each_in_order<EnergyInput>(files.size(), track_workers(), measure, report);
    return score_energy(inputs);
}

std::optional<std::string> energy_order(const fs::path& folder, const EnergyOrderOptions& options,
                                        const LogFn& log, const ProgressFn& progress) {
    const auto& extra_files = options.extra_files;
    const auto& bpm_overrides = options.bpm_overrides;
    const double band = options.band;
    const std::string& set_name = options.set_name;
    // A given energy map skips all measuring.
    const Energies energies =
        options.energies ? *options.energies : analyze_energy(folder, log, progress, extra_files);
    struct Entry {
        fs::path path;
        std::string name;
        std::optional<double> bpm;
        std::optional<int> energy;
    };
    std::vector<Entry> placed, missing;
    for (const auto& f : set_files(folder, extra_files)) {
        Entry e{f, f.filename().string(), std::nullopt, std::nullopt};
        if (auto bpm = tags::_read_bpm_cam(f).bpm) e.bpm = *bpm;
        // An override replaces the tag's BPM, and also supplies one when the tag has none.
        if (auto it = bpm_overrides.find(e.name); it != bpm_overrides.end()) e.bpm = it->second;
        if (auto it = energies.find(e.name); it != energies.end()) e.energy = it->second.energy;
        (e.bpm && e.energy ? placed : missing).push_back(std::move(e));
    }
    // Only entries with both a tempo and an energy count as placed.
    if (placed.size() < 2) {
        log("Too few measurable tracks for an order; skipped.");
        return std::nullopt;
    }
    // Ascending by tempo, then energy, then case-folded name.
    std::sort(placed.begin(), placed.end(), [](const Entry& a, const Entry& b) {
        return std::make_tuple(*a.bpm, *a.energy, lower(a.name)) <
               std::make_tuple(*b.bpm, *b.energy, lower(b.name));
    });
    const double first_bpm = *placed.front().bpm, last_bpm = *placed.back().bpm;
    // Unplaced tracks follow the placed ones in file order.
    std::vector<Entry> order = placed;
    order.insert(order.end(), missing.begin(), missing.end());

    std::string jumps;
    int jump_count = 0;
    // Walks the whole order, so an unplaced track that has a tempo but no energy still takes part
    // in jump detection with its neighbours.
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        if (order[k].bpm && order[k + 1].bpm &&
            std::abs(*order[k].bpm - *order[k + 1].bpm) > band) {
            ++jump_count;
            if (!jumps.empty()) jumps += ", ";
            jumps += fmt::format("{}->{}", round_half_even_int(*order[k].bpm),
                                 round_half_even_int(*order[k + 1].bpm));
        }
    }
    std::vector<fs::path> paths;
    for (const auto& e : order) paths.push_back(e.path);
    const std::string playlist = tools::_safe(set_name) + ".m3u8";
    _write_m3u(folder, playlist, paths);

    // The range reported covers only the placed tracks.
    std::string line = fmt::format("Order (tempo ↑, energy ↑ within): {} → {} BPM",
                                   round_half_even_int(first_bpm), round_half_even_int(last_bpm));
    if (jump_count > 0) {
        line += fmt::format("; {} jump(s) >{} at real tempo gaps ({})", jump_count,
                            round_half_even_int(band), jumps);
    }
    log(line + ". Playlist: " + playlist);
    return playlist;
}

// Returns how many files were rated; an empty energy map writes nothing and returns 0.
int write_energy_ratings(const fs::path& folder, const std::optional<Energies>& given,
                         const LogFn& log, const ProgressFn& progress) {
    const Energies energies = given ? *given : analyze_energy(folder, log, progress);
    if (energies.empty()) {
        log("No energy measured — rating skipped.");
        return 0;
    }
    // Only the folder's own files are rated; extra files from other folders are not.
    const auto files = tools::_audio_files(folder);
    // Each write copies its file and flushes it to disk: one file per worker.
    const auto rate = [&](std::size_t i) {
        // A file with no energy record, or whose write fails, yields false and is not counted.
        const auto it = energies.find(files[i].filename().string());
        return it != energies.end() &&
               tags::_write_rating_one(files[i], it->second.stars, it->second.energy);
    };
    int count = 0;
    const auto report = [&](std::size_t, bool& written) { count += written ? 1 : 0; };
    for_each_in_order<bool>(files.size(), track_workers(), rate, report);
    log(fmt::format("Energy rating written for {} track(s) (1–5 stars + Energy 1–10).", count));
    return count;
}

}  // namespace djcore::analyze
