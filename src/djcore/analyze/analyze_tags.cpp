#include "djcore/analyze/analyze_tags.hpp"

#include <fmt/format.h>

#include "djcore/analyze/decode.hpp"
#include "djcore/analyze/key_detect.hpp"
#include "djcore/analyze/m3u8.hpp"
#include "djcore/analyze/tempo.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/writers.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::analyze {

namespace fs = std::filesystem;

std::string order_prefixed_name(const std::string& bare_name, std::optional<int> bpm,
                                const std::optional<std::string>& camelot) {
    std::string name = fmt::format("{:03d}", bpm.value_or(0));
    if (camelot && !camelot->empty()) name += " - " + *camelot;
    return name + " - " + bare_name;
}

void analyze_tags(const fs::path& folder, bool do_bpm, bool do_key, const LogFn& log,
                  const ProgressFn& progress) {
    const auto files = tools::_audio_files(folder);
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        const fs::path& file = files[static_cast<std::size_t>(i)];
        // One decode serves both: tempo reads its first 120 s, key the whole 150 s.
        const std::vector<float> samples =
            (do_bpm || do_key) ? _decode(file, 150) : std::vector<float>{};
        std::optional<int> bpm;
        std::optional<double> tag_bpm;
        if (do_bpm) bpm = bpm_from_samples(samples);
        if (bpm) tag_bpm = *bpm;
        KeyResult key;
        if (do_key) key = key_from_samples(samples);
        try {
            tags::_write_bpm_key_tags(file, tag_bpm, key.key.value_or(""),
                                      key.camelot.value_or(""));
        } catch (const std::exception& e) {
            log(fmt::format("  writing tags failed for {}: {}", file.filename().string(),
                            e.what()));
        }
        std::string results;
        if (bpm) results = fmt::format("{} BPM", *bpm);
        if (key.key) results += (results.empty() ? "" : "  ") + *key.camelot + " " + *key.key;
        if (results.empty()) results = "?";
        log(fmt::format("[{}/{}] {}  {}", i + 1, n, results, file.filename().string()));
        if (progress) progress(i + 1, n);
    }
}

void prefix_names(const fs::path& folder, bool use_keys, const LogFn& log) {
    int renamed = 0;
    for (const auto& file : tools::_audio_files(folder)) {
        const std::string old_name = file.filename().string();
        const std::string bare = tags::strip_order_prefix(old_name);
        const auto bc = tags::_read_bpm_cam(file);
        const std::string new_name =
            order_prefixed_name(bare, bc.bpm, use_keys ? bc.camelot : std::nullopt);
        if (new_name == old_name) continue;
        const fs::path target = folder / new_name;
        std::error_code ec;
        if (fs::exists(target, ec)) continue;  // never overwrite another track
        fs::rename(file, target, ec);
        if (!ec) ++renamed;
    }
    _write_m3u(folder, "playlist.m3u8");
    log(fmt::format("{} files renamed ({}).", renamed, use_keys ? "BPM + key first" : "BPM first"));
}

}  // namespace djcore::analyze
