/*
 * Checks each audio file of a set folder for signs of a wrong or broken download. qc_set measures
 * the length, loudness, true peak and tag tempo of every file, and qc_reasons turns these into
 * report lines. Flagged files are written to qc_report.txt and listed in the log. A clean run
 * writes no report, so an older qc_report.txt stays in place.
 */
#include "djcore/download/qc.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "djcore/analyze/loudness.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/probes.hpp"

namespace djcore::download {

namespace fs = std::filesystem;

namespace {

// Reads a 2- or 3-digit tempo followed by " - ": "128 - X.mp3" gives 128, while "5 - X" and "1280
// - X" give nothing. The loop stops at four digits so that longer numbers are rejected.
std::optional<int> prefix_tempo(const std::string& name) {
    std::size_t digits = 0;
    while (digits < name.size() && digits < 4 &&
           std::isdigit(static_cast<unsigned char>(name[digits])))
        ++digits;
    if (digits < 2 || digits > 3 || name.compare(digits, 3, " - ") != 0) return std::nullopt;
    return std::stoi(name.substr(0, digits));
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
    return out;
}

}  // namespace

std::vector<std::string> qc_reasons(const QcInput& in, double min_seconds) {
    std::vector<std::string> reasons;
    // A file without a known length skips this check. A length of 59.8 s is shown as "59s".
    if (in.length && *in.length < min_seconds) {
        reasons.push_back(fmt::format("short ({}s — possibly a snippet/wrong match)",
                                      static_cast<long>(std::floor(*in.length))));
    }
    // A missing integrated loudness is flagged as well, not only one below −35.
    if (!in.integrated || *in.integrated < -35) {
        reasons.push_back("nearly silent (possibly a broken upload)");
    }
    if (in.true_peak && *in.true_peak >= 1.5) {
        reasons.push_back(
            fmt::format("true peak {:+.1f} dBFS (heavily clipped/distorted?)", *in.true_peak));
    }
    const auto prefix = prefix_tempo(in.name);
    // The tolerance is 6 % of the prefix: with prefix 128, tags from 121 to 135 pass. A "00"
    // prefix is skipped, which keeps the ratio below free of division by zero.
    if (prefix && in.tempo && *prefix != 0 && std::abs(*in.tempo - *prefix) > 0.06 * *prefix) {
        const double ratio = static_cast<double>(*in.tempo) / *prefix;
        constexpr std::array<double, 6> levels = {0.5, 2.0 / 3.0, 0.75, 4.0 / 3.0, 1.5, 2.0};
        double nearest = levels[0];
        for (double l : levels) {
            // Ties keep the earlier level because the comparison is strict. Tag 64 against prefix
            // 128 gives a ratio of 0.5, which is flagged as an octave with ×0.50.
            if (std::abs(ratio - l) < std::abs(ratio - nearest)) nearest = l;
        }
        if (std::abs(ratio - nearest) <= 0.04) {
            reasons.push_back(
                fmt::format("BPM octave suspicious (prefix {} vs tag {} ≈ ×{:.2f} — check which "
                            "level is right)",
                            *prefix, *in.tempo, nearest));
        } else {
            reasons.push_back(
                fmt::format("BPM prefix differs from the tag ({} vs {})", *prefix, *in.tempo));
        }
    }
    return reasons;
}

std::vector<QcFlag> qc_set(const fs::path& folder, const LogFn& log, const ProgressFn& progress,
                           double min_seconds) {
    const auto files = tools::_audio_files(folder);
    const int n = static_cast<int>(files.size());
    std::vector<QcFlag> flagged;
    for (int i = 0; i < n; ++i) {
        const fs::path& f = files[static_cast<std::size_t>(i)];
        // Progress is reported before the file is measured, unlike download_all, which reports
        // after each track.
        if (progress) progress(i + 1, n);
        const auto loud = analyze::_measure_loudness(f);
        const QcInput in{f.filename().string(), tools::_media_length(f), loud.integrated,
                         loud.true_peak, tags::_read_bpm_cam(f).bpm};
        auto reasons = qc_reasons(in, min_seconds);
        if (!reasons.empty()) flagged.emplace_back(in.name, std::move(reasons));
    }
    if (flagged.empty()) {
        // An empty folder produces no log line at all.
        if (n > 0) log(fmt::format("Match QC: all {} track(s) look good.", n));
        return flagged;
    }
    std::string report = "Match QC — suspicious tracks (check these manually):\n\n";
    for (const auto& [name, reasons] : flagged)
        report += "- " + name + "\n    " + join(reasons, "; ") + "\n";
    try {
        write_file_atomic(folder / "qc_report.txt", report);
    } catch (const std::exception&) {
        // The log below still tells the user what was found.
    }
    log(fmt::format("Match QC: {} of {} track(s) suspicious — see qc_report.txt:", flagged.size(),
                    n));
    for (const auto& [name, reasons] : flagged)
        log("  ⚠ " + ucut(name, 50) + " — " + join(reasons, "; "));
    return flagged;
}

}  // namespace djcore::download
