#pragma once
// Samples from the stems of a stem file: two-bar riffs from the "other" stem, vocal phrases and
// short shouts from the vocals; the drums only give tempo and beat phase. Every candidate must
// pass a quality check (loud enough, tonal rather than washy bleed) before it is written.

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/sampler/decode_stream.hpp"
#include "djcore/sampler/wav_writer.hpp"

namespace djcore::sampler {

inline constexpr int HOP = 512;
inline constexpr double FPS = double(SR) / HOP;  // analysis frames per second
inline constexpr int DRUMS = 1;
inline constexpr int BASS = 2;
inline constexpr int OTHER = 3;
inline constexpr int VOCALS = 4;

// Samples per track and kind.
struct Counts {
    int riff = 2;
    int vocal = 1;
    int shout = 1;
};
inline constexpr Counts DEFAULT_COUNTS{};

using Stereo = std::vector<float>;  // interleaved left/right

struct Candidate {
    std::string kind;  // "riff", "vocal" or "shout"
    double size;       // bars for riffs, seconds (one decimal) otherwise
    Stereo audio;
};

// An order prefix as sample names see it: "124 - ", "124.5 - 9A - " and the like.
const std::regex& _PREFIX_RE();

// "{track} - {kind} {size}{unit} {index} ({bpm:03} {code}).wav"
std::string _name(const std::string& track, const std::string& kind, double size,
                  std::optional<int> bpm, const std::optional<std::string>& code, int index);

std::vector<float> mono_of(std::span<const float> stereo);
std::vector<double> _frame_rms(std::span<const float> mono);
std::vector<double> _onset_env(std::span<const float> mono);

// Whole BPM between low and high from the drums (mono), 0 when there is no rhythm.
int estimate_bpm(std::span<const float> drums_mono, double low = 80, double high = 160);
std::size_t _beat_phase_samples(std::span<const float> drums_mono, double bpm);

// Near 0 for tonal sound, near 1 for noise, over the first 16384 samples.
double _spectral_flatness(std::span<const float> mono);
double clip_rms(std::span<const float> mono);
bool quality_ok(std::span<const float> stereo, const std::string& kind);

// Window starts by score, highest first, at least one window apart.
std::vector<std::size_t> _pick_windows(const std::function<double(std::size_t)>& score,
                                       std::size_t total, std::size_t start, std::size_t step,
                                       std::size_t window, int count);

std::vector<Candidate> extract_riffs(const Stereo& other, double bpm, std::size_t phase, int count,
                                     int bars = 2);
std::vector<Candidate> extract_vocals(const Stereo& vocals, int phrases, int shouts,
                                      double threshold_db = -30, double merge = 0.18,
                                      double pad = 0.04);

struct BpmCode {
    std::optional<int> bpm;
    std::optional<std::string> code;
};
// Tempo and Camelot code from the name of the set folder's audio file of this track.
BpmCode _bpm_cam_from_dir(const std::filesystem::path& set_folder, const std::string& track);

// The ffmpeg to use: `given` when that file exists, else "ffmpeg" from the search path.
std::string ffmpeg_or_default(const std::string& given);

int sample_one(const std::filesystem::path& stem,
               const std::optional<std::filesystem::path>& out_dir, std::optional<int> bpm,
               std::optional<std::string> code, const std::optional<Counts>& counts,
               const std::string& ffmpeg, const LogFn& log);

int sample_dir(const std::filesystem::path& path,
               const std::optional<std::filesystem::path>& out_dir, std::optional<int> bpm,
               const std::optional<std::string>& code, const std::optional<Counts>& counts,
               const std::string& ffmpeg, const LogFn& log, const ProgressFn& progress);

}  // namespace djcore::sampler
