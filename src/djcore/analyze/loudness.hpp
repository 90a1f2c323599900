#pragma once
// EBU R 128 loudness of a track (integrated, range, true peak) from ffmpeg's ebur128 filter,
// cached per file state for the life of the process; ReplayGain tags from it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "djcore/common/callbacks.hpp"

namespace djcore::analyze {

inline constexpr double RG_REFERENCE_LUFS = -18.0;

struct Loudness {
    std::optional<double> integrated;  // LUFS
    std::optional<double> range;       // LU
    std::optional<double> true_peak;   // dBFS
    bool operator==(const Loudness&) const = default;
};

// Never raises; three missing values when ffmpeg cannot be run or fails on the file. A caller
// that reads no true peak (the energy order) may get a cached measurement made without it.
Loudness _measure_loudness(const std::filesystem::path& path, bool need_true_peak = true);

// Records a measurement made elsewhere (the mastering run measures the master it writes), so
// the next step does not decode the file again.
void seed_loudness(const std::filesystem::path& path, const Loudness& loudness,
                   bool with_true_peak = true);

// The summary values out of ffmpeg's standard error. Digital silence ("I: -70.0 LUFS", the
// gate floor) counts as no loudness.
Loudness parse_loudness_summary(std::string_view ffmpeg_stderr);

// The ebur128 filter argument, its per-frame log kept out of the summary. The true peak (4×
// oversampling) costs about as much as the decode: leave it out when unused.
std::string ebur128_filter_arg(bool true_peak = true);

// How many times ffmpeg was run to measure (for tests of the cache).
std::size_t loudness_runs();

int write_replaygain(const std::filesystem::path& folder, const LogFn& log,
                     const ProgressFn& progress = {});

}  // namespace djcore::analyze
