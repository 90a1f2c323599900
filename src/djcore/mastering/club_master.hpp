#pragma once
// Club mastering: a "smile" equaliser, optional glue compression and a transparent peak
// limiter (or EBU R 128 normalisation), always encoded to lossless FLAC.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/analyze/loudness.hpp"

namespace djcore::mastering {

// A setting as the user gave it: real values print with a decimal ("80.0"), whole ones without
// ("80"), so the chain reads the same as the options that made it.
struct Number {
    double value = 0;
    bool whole = false;
};
std::string format_number(const Number& n);

struct MasterSettings {
    Number bass{4.0};
    Number bass_freq{80.0};
    Number treble{4.0};
    Number treble_freq{9500.0};
    bool virtualbass = false;
    bool comp = false;
    bool loudnorm = false;
    Number loud{-12.0};
    Number tp{-1.0};
    std::string bitrate = "320k";  // accepted for compatibility; the output is always FLAC
};

// The endings the command line collects from folders (lower-cased names).
inline constexpr std::array<std::string_view, 7> AUDIO_EXT = {".mp3", ".m4a", ".flac", ".opus",
                                                              ".wav", ".ogg", ".aac"};

std::string build_filter(const MasterSettings& settings);
// "club_master | {chain} | c:a=flac (lossless)", stored as the MASTERING tag.
std::string mastering_meta(const std::string& filter);

struct MasterOutcome {
    // Nothing on success, else ffmpeg's last error line (or "ffmpeg error").
    std::optional<std::string> error;
    // The master's own EBU R 128 loudness, measured in the same run.
    analyze::Loudness loudness;
    // When asked for: the master, mono at the asked rate, as 32-bit floats.
    std::vector<float> analysis_audio;
};

// Masters `source` into `destination` with ".flac" as ending, through a ".tmp.flac" file that
// only replaces the destination when complete. One ffmpeg run decodes, filters, encodes and
// measures the filtered stream, so the master never needs a second decode for its loudness.
// With `analysis_rate` above 0 the same run also hands back the master's audio for analysis
// (the grid analyzer's), so nothing decodes the fresh file for that either.
MasterOutcome master_one(const std::string& ffmpeg, const std::filesystem::path& source,
                         const std::filesystem::path& destination, const std::string& filter,
                         const std::string& bitrate, int analysis_rate = 0);

}  // namespace djcore::mastering
