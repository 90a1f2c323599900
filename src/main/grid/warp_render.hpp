#pragma once
// What every warp shares: the target grid and time map from the tracked beats, a scratch
// folder, and one audio stream decoded and stretched by rubberband along the map.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/gridan/grid.hpp"
#include "djcore/gridan/time_map.hpp"
#include "djcore/gridan/warp_guard.hpp"

namespace korvel_grid {

struct WarpPlan {
    double rate = 44100;        // the file's own sample rate; the map counts its frames
    double target_bpm = 0;      // whole BPM at the level the beats were tracked
    double first_beat_sec = 0;  // the "1" of the warped audio, at or after 0 s
    djcore::gridan::TimeMap map;
};

WarpPlan plan_warp(const std::filesystem::path& file, const djcore::gridan::Analysis& a,
                   const djcore::gridan::DriftMeasures& m);

// A folder for intermediate files, removed with them.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};

// Runs a tool; false with a line naming `what` when it fails.
bool run_ok(const std::vector<std::string>& argv, const std::string& what);

// rubberband, or a line saying it is missing and nothing.
std::optional<std::string> find_rubberband();

// Audio stream `stream` of `file` warped along the plan into `out_wav`.
bool stretch_stream(const std::string& rubberband, const std::filesystem::path& file, int stream,
                    const WarpPlan& plan, const Scratch& scratch,
                    const std::filesystem::path& out_wav);

}  // namespace korvel_grid
