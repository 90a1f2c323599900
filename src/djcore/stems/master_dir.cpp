/*
 * Masters every audio file in a folder to a FLAC file beside it, with one ffmpeg run per track.
 * One filter is built up front from the options and used for all tracks. Failures are logged and
 * left out of the count; a successful master replaces its source.
 */
#include "djcore/stems/master_dir.hpp"

#include <fmt/format.h>

#include "djcore/mastering/club_master.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::stems {

namespace fs = std::filesystem;

int master_dir(const fs::path& folder, const LogFn& log, const ProgressFn& progress,
               const MasterDirOptions& o) {
    club_master::MasterSettings s;
    s.loud = {o.loud};
    s.tp = {o.tp};
    s.bass = {o.bass};
    s.bass_freq = {o.bass_freq};
    s.treble = {o.treble};
    s.treble_freq = {o.treble_freq};
    s.virtualbass = o.virtualbass;
    s.comp = o.comp;
    s.loudnorm = false;
    s.bitrate = o.bitrate;
    const std::string filter = club_master::build_filter(s);

    const auto files = tools::_audio_files(folder);
    const int n = static_cast<int>(files.size());
    if (n == 0) {
        log("No audio files to master.");
        return 0;
    }
    log(fmt::format("Mastering ({} tracks, dynamics preserved, peak limiter {:g} dB)…", n, o.tp));
    int done = 0;
    for (int i = 0; i < n; ++i) {
        const fs::path& src = files[static_cast<std::size_t>(i)];
        fs::path dest = src;
        // A .flac source gives dest equal to src, so it is not removed below.
        dest.replace_extension(".flac");
        const auto error = club_master::master_one(tools::FFMPEG(), src, dest, filter, o.bitrate);
        if (error) {
            log(fmt::format("  [{}/{}] FAILED  {}  ({})", i + 1, n, src.filename().string(),
                            *error));
        } else {
            ++done;
            std::error_code ec;
            if (dest != src && fs::exists(src, ec)) fs::remove(src, ec);
        }
        // Progress counts every track, failed ones included.
        if (progress) progress(i + 1, n);
    }
    log(fmt::format("{}/{} tracks mastered.", done, n));
    return done;
}

}  // namespace djcore::stems
