#include "djcore/analyze/analyze_tags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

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

namespace {

struct Found {
    std::optional<int> bpm;
    KeyResult key;
    std::optional<Loudness> loudness;
};

// What one detection was asked for: a kept result answers only the same question.
struct Asked {
    bool bpm = false;
    bool key = false;
    SourceLoudness loudness = SourceLoudness::Unused;
    KeyDetector detector = KeyDetector::Classic;
    bool operator==(const Asked&) const = default;
};

struct Kept {
    Asked asked;
    Found found;
};

std::mutex& kept_mutex() {
    static std::mutex m;
    return m;
}
std::map<FileState, Kept>& kept() {
    static std::map<FileState, Kept> results;
    return results;
}

// The start of a track that tempo and key read.
constexpr int EXCERPT_SECONDS = 150;

// One decode serves both: tempo reads its first 120 s, key the whole 150 s (and, when asked,
// the loudness of the whole track from the same run). Also gives how many samples it decoded.
std::pair<Found, std::size_t> detect_in(const fs::path& file, const Asked& asked,
                                        const KeyOptions& keys,
                                        const WholeTrackFn& whole_track = {}) {
    Found found;
    std::vector<float> samples;
    const int seconds = whole_track ? WHOLE_TRACK : EXCERPT_SECONDS;
    if (asked.loudness != SourceLoudness::Unused) {
        MeasuredExcerpt excerpt =
            _decode_measuring(file, seconds, asked.loudness == SourceLoudness::WithPeak);
        samples = std::move(excerpt.samples);
        found.loudness = excerpt.loudness;
    } else if (asked.bpm || asked.key) {
        samples = _decode(file, seconds);
    }
    const std::size_t decoded = samples.size();
    if (whole_track && !samples.empty()) {
        whole_track(samples);
        samples.resize(std::min(samples.size(), std::size_t{EXCERPT_SECONDS} * SR));
    }
    if (asked.bpm) found.bpm = bpm_from_samples(samples);
    if (asked.key) found.key = key_with(keys.detector, samples);
    return {std::move(found), decoded};
}

std::optional<Found> take_kept(const fs::path& file, const Asked& asked) {
    const auto state = file_state(file);
    if (!state) return std::nullopt;
    std::lock_guard lock(kept_mutex());
    const auto at = kept().find(audio_identity(*state));
    if (at == kept().end()) return std::nullopt;
    std::optional<Found> found;
    if (at->second.asked == asked) found = std::move(at->second.found);
    kept().erase(at);
    return found;
}

}  // namespace

tools::AudioVerdict analyze_ahead(const fs::path& file, bool do_bpm, bool do_key,
                                  SourceLoudness loudness, const KeyOptions& keys,
                                  const WholeTrackFn& whole_track) {
    const Asked asked{do_bpm, do_key, loudness, keys.detector};
    const auto state = file_state(file);
    auto [found, decoded] = detect_in(file, asked, keys, whole_track);
    // Half a second of sound, as the plain check asks; anything less (or a stopped run) is
    // judged by the plain check itself.
    if (decoded < static_cast<std::size_t>(SR / 2) || !state) return tools::_audio_verdict(file);
    if (state == file_state(file)) {
        std::lock_guard lock(kept_mutex());
        kept()[audio_identity(*state)] = {asked, std::move(found)};
    }
    return tools::AudioVerdict::Audio;
}

void analyze_tags(const fs::path& folder, bool do_bpm, bool do_key, const LogFn& log,
                  const ProgressFn& progress, SourceLoudness loudness, const KeyOptions& keys) {
    const bool with_peak = loudness == SourceLoudness::WithPeak;
    const auto files = tools::_audio_files(folder);
    const int n = static_cast<int>(files.size());
    const Asked asked{do_bpm, do_key, loudness, keys.detector};
    struct Tagged {
        Found found;
        std::optional<std::string> write_error;
    };
    // Decoding, detecting and the tag write (a copy of the file and a flush to disk) run on
    // every core, one file per worker; log lines and progress follow in track order.
    const auto detect = [&](std::size_t i) {
        const fs::path& file = files[i];
        Tagged tagged;
        if (auto kept_found = take_kept(file, asked))
            tagged.found = std::move(*kept_found);
        else
            tagged.found = detect_in(file, asked, keys).first;
        const Found& found = tagged.found;
        // Before our tag write, so the measurement follows the file through it.
        if (found.loudness) seed_loudness(file, *found.loudness, with_peak);
        std::optional<double> tag_bpm;
        if (found.bpm) tag_bpm = *found.bpm;
        try {
            tags::_write_bpm_key_tags(file, tag_bpm, found.key.key.value_or(""),
                                      found.key.camelot.value_or(""));
        } catch (const std::exception& e) {
            tagged.write_error = e.what();
        }
        return tagged;
    };
    const auto report = [&](std::size_t index, Tagged& tagged) {
        const int i = static_cast<int>(index);
        const fs::path& file = files[index];
        const std::optional<int> bpm = tagged.found.bpm;
        const KeyResult& key = tagged.found.key;
        if (tagged.write_error) {
            log(fmt::format("  writing tags failed for {}: {}", file.filename().string(),
                            *tagged.write_error));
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
    for_each_in_order<Tagged>(files.size(), track_workers(), detect, report);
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
