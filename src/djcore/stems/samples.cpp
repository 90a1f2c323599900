/*
 * Makes samples from stem files through the sampler module, supplying the tempo and Camelot code
 * read from the matching track in the set folder. make_samples_one takes the stem file's
 * grandparent as the set folder, because stems sit in its stems subfolder.
 */
#include "djcore/stems/samples.hpp"

#include <fmt/format.h>

#include "djcore/tags/naming.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::stems {

namespace fs = std::filesystem;

int make_samples_dir(const fs::path& set_folder, const std::optional<sampler::Counts>& counts,
                     const LogFn& log, const ProgressFn& progress) {
    std::error_code ec;
    // Without a stems subfolder nothing is attempted and 0 is returned.
    if (!fs::is_directory(set_folder / "stems", ec)) {
        log("No stems folder found — make stems first (.stem.mp4).");
        return 0;
    }
    return sampler::sample_dir(set_folder, std::nullopt, std::nullopt, std::nullopt, counts,
                               tools::FFMPEG(), log, progress);
}

int make_samples_selection(const std::vector<fs::path>& stems,
                           const std::optional<sampler::Counts>& counts, const LogFn& log,
                           const ProgressFn& progress) {
    int made = 0;
    const int n = static_cast<int>(stems.size());
    for (int i = 0; i < n; ++i) {
        const fs::path& s = stems[std::size_t(i)];
        log(fmt::format("[{}/{}] samples: {}", i + 1, n, s.filename().string()));
        // A failing file is logged and skipped, so the rest of the selection still runs.
        try {
            made += make_samples_one(s, std::nullopt, counts, log);
        } catch (const std::exception& e) {
            log(std::string("  skipped: ") + e.what());
        }
        if (progress) progress(i + 1, n);
    }
    log(fmt::format("Done: {} samples from {} track(s).", made, n));
    return made;
}

int make_samples_one(const fs::path& stem, const std::optional<fs::path>& out_dir,
                     const std::optional<sampler::Counts>& counts, const LogFn& log) {
    std::string name = stem.filename().string();
    // Drops the 9-character .stem.mp4 suffix and then the order prefix, so the name can match an
    // audio file's stem whatever prefix that file carries.
    if (name.ends_with(".stem.mp4")) name.resize(name.size() - 9);
    const std::string bare = tags::strip_order_prefix(name);
    const fs::path set_folder = stem.parent_path().parent_path();
    std::optional<int> bpm;
    std::optional<std::string> code;
    // Only the first audio file whose stripped name matches is used. A zero or negative tempo, or
    // an empty code, leaves that value unset, and the tempo is truncated to an int.
    for (const auto& audio : tools::_audio_files(set_folder)) {
        if (tags::strip_order_prefix(audio.stem().string()) != bare) continue;
        const auto found = tags::_read_bpm_cam(audio);
        if (found.bpm && *found.bpm > 0) bpm = static_cast<int>(*found.bpm);
        if (found.camelot && !found.camelot->empty()) code = *found.camelot;
        break;
    }
    return sampler::sample_one(stem, out_dir, bpm, code, counts, tools::FFMPEG(), log);
}

}  // namespace djcore::stems
