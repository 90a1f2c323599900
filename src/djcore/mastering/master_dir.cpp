#include "djcore/mastering/master_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "djcore/analyze/loudness.hpp"
#include "djcore/common/ordered_pool.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::mastering {

namespace fs = std::filesystem;

int master_dir(const fs::path& folder, const LogFn& log, const ProgressFn& progress,
               const MasterSettings& settings, const AnalysisTap& tap) {
    return master_files(tools::_audio_files(folder), log, progress, settings, tap);
}

int master_files(const std::vector<fs::path>& files, const LogFn& log, const ProgressFn& progress,
                 const MasterSettings& settings, const AnalysisTap& tap) {
    const std::string filter = build_filter(settings);
    const int n = static_cast<int>(files.size());
    if (n == 0) {
        log("No audio files to master.");
        return 0;
    }
    log(fmt::format("Mastering ({} tracks, dynamics preserved, peak limiter {:g} dB)…", n,
                    settings.tp.value));
    // Names are settled before any run starts: two sources of one name ("a.mp3", "a.m4a")
    // never share a master, also when both are mastered at once.
    std::vector<fs::path> dests;
    for (const auto& src : files) {
        fs::path wanted = src;
        wanted.replace_extension(".flac");
        // Another file of that name (the set's own FLAC of the same track) is never replaced.
        dests.push_back(tools::distinct_path(wanted, [&](const fs::path& p) {
            std::error_code ec;
            return (p != src && fs::exists(p, ec)) ||
                   std::find(dests.begin(), dests.end(), p) != dests.end();
        }));
    }
    int done = 0;
    // The ffmpeg runs use every core; log lines, source removal and progress stay in order.
    const int tap_rate = tap.take ? tap.rate : 0;
    const auto master = [&](std::size_t i) {
        MasterOutcome outcome =
            master_one(tools::FFMPEG(), files[i], dests[i], filter, settings.bitrate, tap_rate);
        if (!outcome.error && !outcome.analysis_audio.empty()) {
            tap.take(dests[i], outcome.analysis_audio);
            outcome.analysis_audio = {};  // minutes of audio are not held until the report
        }
        return outcome;
    };
    const auto report = [&](std::size_t index, MasterOutcome& outcome) {
        const int i = static_cast<int>(index);
        const fs::path& src = files[index];
        const fs::path& dest = dests[index];
        if (outcome.error) {
            log(fmt::format("  [{}/{}] FAILED  {}  ({})", i + 1, n, src.filename().string(),
                            *outcome.error));
        } else {
            ++done;
            if (outcome.loudness.integrated) analyze::seed_loudness(dest, outcome.loudness);
            std::error_code ec;
            if (dest != src && fs::exists(src, ec)) fs::remove(src, ec);
        }
        if (progress) progress(i + 1, n);
    };
    for_each_in_order<MasterOutcome>(files.size(), track_workers(), master, report);
    log(fmt::format("{}/{} tracks mastered.", done, n));
    return done;
}

}  // namespace djcore::mastering
