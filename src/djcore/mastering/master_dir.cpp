#include "djcore/mastering/master_dir.hpp"

#include <fmt/format.h>

#include "djcore/analyze/loudness.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::mastering {

namespace fs = std::filesystem;

int master_dir(const fs::path& folder, const LogFn& log, const ProgressFn& progress,
               const MasterSettings& settings) {
    const std::string filter = build_filter(settings);

    const auto files = tools::_audio_files(folder);
    const int n = static_cast<int>(files.size());
    if (n == 0) {
        log("No audio files to master.");
        return 0;
    }
    log(fmt::format("Mastering ({} tracks, dynamics preserved, peak limiter {:g} dB)…", n,
                    settings.tp.value));
    int done = 0;
    for (int i = 0; i < n; ++i) {
        const fs::path& src = files[static_cast<std::size_t>(i)];
        fs::path wanted = src;
        wanted.replace_extension(".flac");
        // Another file of that name (the set's own FLAC of the same track) is never replaced.
        // Two sources of one name ("a.mp3", "a.flac") never share a master.
        const fs::path dest = tools::distinct_path(wanted, [&](const fs::path& p) {
            std::error_code ec;
            return p != src && fs::exists(p, ec);
        });
        const auto outcome = master_one(tools::FFMPEG(), src, dest, filter, settings.bitrate);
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
    }
    log(fmt::format("{}/{} tracks mastered.", done, n));
    return done;
}

}  // namespace djcore::mastering
