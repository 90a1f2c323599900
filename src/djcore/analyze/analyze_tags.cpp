#include "djcore/analyze/analyze_tags.hpp"

#include <fmt/format.h>

#include "djcore/analyze/decode.hpp"
#include "djcore/analyze/key_detect.hpp"
#include "djcore/analyze/m3u8.hpp"
#include "djcore/analyze/tempo.hpp"
#include "djcore/common/file_state.hpp"
#include "djcore/common/ordered_pool.hpp"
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
                  const ProgressFn& progress, SourceLoudness loudness, const KeyOptions& keys) {
    const bool with_peak = loudness == SourceLoudness::WithPeak;
    const auto files = tools::_audio_files(folder);
    const int n = static_cast<int>(files.size());
    struct Found {
        std::optional<int> bpm;
        KeyResult key;
        std::optional<Loudness> loudness;
    };
    // Decoding and detecting run on every core; tags and log lines follow in track order.
    const auto detect = [&](std::size_t i) {
        // One decode serves both: tempo reads its first 120 s, key the whole 150 s (and, when
        // asked, the loudness of the whole track from the same run).
        Found found;
        std::vector<float> samples;
        if (loudness != SourceLoudness::Unused) {
            MeasuredExcerpt excerpt = _decode_measuring(files[i], 150, with_peak);
            samples = std::move(excerpt.samples);
            found.loudness = excerpt.loudness;
        } else if (do_bpm || do_key) {
            samples = _decode(files[i], 150);
        }
        if (do_bpm) found.bpm = bpm_from_samples(samples);
        if (do_key) found.key = key_with(keys.detector, samples);
        return found;
    };
    const auto report = [&](std::size_t index, Found& found) {
        const int i = static_cast<int>(index);
        const fs::path& file = files[index];
        const std::optional<int> bpm = found.bpm;
        const KeyResult& key = found.key;
        std::optional<double> tag_bpm;
        if (bpm) tag_bpm = *bpm;
        // Before our tag write, so the measurement follows the file through it.
        if (found.loudness) seed_loudness(file, *found.loudness, with_peak);
        try {
            tags::_write_bpm_key_tags(file, tag_bpm, key.key.value_or(""),
                                      key.camelot.value_or(""));
        } catch (const std::exception& e) {
            log(fmt::format("  writing tags failed for {}: {}", file.filename().string(),
                            e.what()));
        }
        std::string results;
        if (bpm) results = fmt::format("{} BPM", *bpm);
        if (key.key) {
            const std::string code =
                keys.open_key ? open_key(*key.camelot).value_or(*key.camelot) : *key.camelot;
            results += (results.empty() ? "" : "  ") + code + " " + *key.key;
        }
        if (results.empty()) results = "?";
        log(fmt::format("[{}/{}] {}  {}", i + 1, n, results, file.filename().string()));
        if (progress) progress(i + 1, n);
    };
    for_each_in_order<Found>(files.size(), track_workers(), detect, report);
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
        const auto before = file_state(file);
        fs::rename(file, target, ec);
        if (ec) continue;
        ++renamed;
        // A new name, the same audio: measurements made under the old name stay valid.
        if (const auto after = file_state(target); before && after)
            note_same_audio(*before, *after);
    }
    _write_m3u(folder, "playlist.m3u8");
    log(fmt::format("{} files renamed ({}).", renamed, use_keys ? "BPM + key first" : "BPM first"));
}

}  // namespace djcore::analyze
