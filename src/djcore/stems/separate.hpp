#pragma once
// Stem files from audio files: the ML workers (demucs, optionally a UVR vocal model) when their
// environment is there, else the built-in DSP splitter; then the Mixxx side (stems coloured,
// playlists pointed at them, originals hidden).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::stems {

// A stem file or club edit counts as made only above this size; smaller ones are made again.
inline constexpr std::uintmax_t MIN_STEM_BYTES = 100000;

inline constexpr const char* DSP_MODEL_NOTE =
    "Stem model: built-in DSP splitter (rough separation — install the stems pack for ML stems)";

struct SplitOptions {
    std::string model = "htdemucs_ft";
    std::string device;                 // empty: the platform's (stem_device)
    double timeout = 1800;              // seconds per track
    std::optional<std::string> preset;  // nothing: the model above with the worker's defaults
};

// Whether `path` is a file larger than MIN_STEM_BYTES.
bool is_made(const std::filesystem::path& path);

// A clean vocals WAV from the UVR environment, or nothing (logged).
std::optional<std::filesystem::path> separate_uvr_vocals(const std::filesystem::path& audio,
                                                         const std::string& vocal_model,
                                                         const std::filesystem::path& out_dir,
                                                         const LogFn& log, double timeout = 2400);

// The stem file of one track, in `out_dir` (default: the "stems" folder beside it). An existing
// one that counts as made is returned at once.
std::optional<std::filesystem::path> split_one_stem(
    const std::filesystem::path& audio, const std::optional<std::filesystem::path>& out_dir,
    const SplitOptions& options, const LogFn& log);

// The built-in splitter's stem file at `out`; false after logging why.
bool split_one_dsp(const std::filesystem::path& audio, const std::filesystem::path& out,
                   const LogFn& log);

// Every audio file of a set folder; also links the stems in Mixxx. Gives the number made.
int split_stems_dir(const std::filesystem::path& folder, const SplitOptions& options,
                    const LogFn& log, const ProgressFn& progress);

// A Mixxx playlist's tracks (or `files`), each stem beside its track. Gives the number made.
int split_stems_playlist(const std::string& playlist, const SplitOptions& options, const LogFn& log,
                         const ProgressFn& progress,
                         const std::optional<std::vector<std::filesystem::path>>& files = {});

// The line naming the splitter a run will use.
std::string model_note(const SplitOptions& options);

}  // namespace djcore::stems
