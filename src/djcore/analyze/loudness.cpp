#include "djcore/analyze/loudness.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "djcore/common/file_state.hpp"
#include "djcore/common/numbers.hpp"
#include "djcore/common/ordered_pool.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tags/writers.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::analyze {

namespace fs = std::filesystem;

namespace {

// Callers run on the job thread, but a lock costs nothing next to an ffmpeg run.
std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
// Keyed by the audio's identity, so a tag rewrite by the engine keeps the measurement while any
// other change of size or time drops it.
struct Measured {
    Loudness loudness;
    bool with_true_peak = true;  // a measurement made without it cannot answer for it
};

std::map<FileState, Measured>& _loud_cache() {
    static std::map<FileState, Measured> cache;
    return cache;
}
std::atomic<std::size_t> g_runs{0};

std::optional<FileState> cache_key(const fs::path& path) {
    const auto state = file_state(path);
    if (!state) return std::nullopt;
    return audio_identity(*state);
}

std::optional<double> first_number(const Regex& re, const icu::UnicodeString& text) {
    auto m = re.search(text);
    if (!m) return std::nullopt;
    return parse_double(to_utf8(*m->groups[1]));
}

}  // namespace

Loudness parse_loudness_summary(std::string_view text) {
    static const Regex I_RE(R"(\bI:\s*(-?\d+(?:\.\d+)?)\s*LUFS)");
    static const Regex LRA_RE(R"(\bLRA:\s*(-?\d+(?:\.\d+)?)\s*LU\b)");
    static const Regex PEAK_RE(R"(Peak:\s*(-?\d+(?:\.\d+)?)\s*dBFS)");
    // The file's own tags are printed first and may quote a loudness of their own; only the
    // measurement's closing summary counts.
    const auto summary = text.rfind("Summary:");
    if (summary == std::string_view::npos) return Loudness{};
    const auto u = to_ustr(text.substr(summary));
    Loudness l{first_number(I_RE, u), first_number(LRA_RE, u), first_number(PEAK_RE, u)};
    // ffmpeg reports the absolute gate (-70 LUFS) when nothing was above it: silence.
    if (l.integrated && *l.integrated <= -70.0) l = Loudness{};
    return l;
}

std::string ebur128_filter_arg(bool true_peak) {
    // Frame lines at verbose level stay hidden under "-v info"; every ffmpeg with the option
    // accepts "verbose", so no run is spent asking which levels this one knows.
    const std::string base = "ebur128=framelog=verbose";
    return true_peak ? base + ":peak=true" : base;
}

void seed_loudness(const fs::path& path, const Loudness& loudness, bool with_true_peak) {
    const auto key = cache_key(path);
    if (!key) return;
    std::lock_guard lock(cache_mutex());
    _loud_cache()[*key] = {loudness, with_true_peak};
}

std::size_t loudness_runs() {
    return g_runs.load();
}

Loudness _measure_loudness(const fs::path& path, bool need_true_peak) {
    const auto key = cache_key(path);
    if (key) {
        std::lock_guard lock(cache_mutex());
        auto it = _loud_cache().find(*key);
        if (it != _loud_cache().end() && (it->second.with_true_peak || !need_true_peak))
            return it->second.loudness;
    }
    Loudness result;
    try {
        ++g_runs;
        const auto r =
            process::_run({tools::FFMPEG(), "-nostdin", "-v", "info", "-i", path.string(), "-af",
                           ebur128_filter_arg(), "-f", "null", "-"},
                          {.cancellable = true});
        // A failed run can still print a summary of nothing ("I: 0.0 LUFS"): never trust it.
        if (r.returncode != 0) return Loudness{};
        result = parse_loudness_summary(r.err);
    } catch (const std::exception&) {
        return Loudness{};
    }
    if (key) {
        std::lock_guard lock(cache_mutex());
        _loud_cache()[*key] = {result, true};
    }
    return result;
}

int write_replaygain(const fs::path& folder, const LogFn& log, const ProgressFn& progress) {
    const auto files = tools::_audio_files(folder);
    int count = 0;
    const int n = static_cast<int>(files.size());
    // A measurement not yet cached and the tag write (a copy of the file and a flush to disk)
    // run on every core, one file per worker; the count and progress follow in track order.
    const auto tag = [&](std::size_t i) {
        const Loudness l = _measure_loudness(files[i]);
        if (!l.integrated) return false;
        const double gain = RG_REFERENCE_LUFS - *l.integrated;
        const double peak = l.true_peak ? std::pow(10.0, *l.true_peak / 20.0) : 1.0;
        return tags::_write_replaygain_one(files[i], gain, peak);
    };
    const auto report = [&](std::size_t i, bool& written) {
        if (written) ++count;
        if (progress) progress(static_cast<int>(i) + 1, n);
    };
    for_each_in_order<bool>(files.size(), track_workers(), tag, report);
    if (n > 0) {
        log("ReplayGain written for " + std::to_string(count) +
            " track(s) (reference -18 LUFS; audio untouched).");
    }
    return count;
}

}  // namespace djcore::analyze
