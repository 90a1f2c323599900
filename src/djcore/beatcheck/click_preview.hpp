#pragma once
// The click preview: about twelve seconds of a track with metronome clicks on its grid, a high
// click on every downbeat and a lower one on the other beats, so the ear can judge the "1".

#include <filesystem>
#include <optional>
#include <vector>

namespace djcore::beatcheck {

inline constexpr int PREVIEW_RATE = 44100;
inline constexpr double PREVIEW_SECONDS = 12.0;

struct PreviewWindow {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const PreviewWindow&) const = default;
};

// Which twelve seconds to play of a track of `duration` seconds (0 or less: unknown) for
// section `section`: 0 plays from 16 s, 1… walk through the track at 15, 35, 55, 75 and 90 %.
PreviewWindow _beatcheck_window(double duration, int section);

// The window of the file as interleaved stereo floats at 44.1 kHz (fewer than two frames when
// ffmpeg gives nothing).
std::vector<float> decode_window(const std::filesystem::path& path, const PreviewWindow& window);

// Mixes the clicks of the grid (`bpm`, first beat) into `stereo`, which starts at
// `window_start` seconds of the track. A beat k is a downbeat when (k − offset) mod
// `beats_per_bar` is 0, counted from the first beat in both directions.
void mix_clicks(std::vector<float>& stereo, double window_start, double bpm, double first_beat_sec,
                int beats_per_bar = 4, int downbeat_offset = 0);

// Decodes the window, lowers it to 0.6, mixes the clicks (when the grid is known) and writes
// the WAV to `out`; gives `out`. Throws djcore::Error for a missing file or nothing decoded.
std::filesystem::path render_click_preview(const std::filesystem::path& path, double bpm,
                                           std::optional<double> first_beat_sec,
                                           const std::filesystem::path& out, double duration = 0.0,
                                           int beats_per_bar = 4, int downbeat_offset = 0,
                                           int section = 0);

}  // namespace djcore::beatcheck
