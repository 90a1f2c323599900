#pragma once
// korvel_grid's commands. Each prints "[n] file name" before a track and indented detail lines
// after it, and gives the exit status: 0 every track done or deliberately kept, 1 any track
// failed (the others still done), 2 nothing could start (bad input, no database or playlist,
// Mixxx running).

#include <optional>
#include <string>
#include <vector>

#include "djcore/beats/cues.hpp"
#include "djcore/gridan/grid.hpp"

namespace korvel_grid {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_CANNOT_START = 2;

// Which Mixxx tracks a command works on: a playlist's, or those whose location holds a text.
struct MixxxSelection {
    std::optional<std::string> playlist;
    std::optional<std::string> query;
};

struct MixxxArgs {
    MixxxSelection selection;
    djcore::gridan::BpmRange range;
    bool write = false;
};

struct CuesArgs {
    MixxxArgs mixxx;
    djcore::beats::LoopMode loop_mode = djcore::beats::LoopMode::Best;
    bool use_mixxx_grid = false;
};

struct RekordboxArgs {
    std::string dir;
    std::string out;
    djcore::gridan::BpmRange range;
    int n_hotcues = 4;
    int n_loops = 4;
};

struct WarpArgs {
    std::string file;
    djcore::gridan::BpmRange range;
    bool dry_run = false;  // only the guard's verdict (an "EVAL" line)
    bool inplace = false;
    bool keep_format = false;
    std::string stems_out;
};

struct LookaheadArgs {
    std::vector<std::string> files;
    djcore::gridan::BpmRange range;
    int jobs = 1;
};

int run_mixxx(const MixxxArgs& args);
// Analyses files ahead of the per-track grid and cue runs, `jobs` at a time, and only
// remembers what it found (nothing is written to Mixxx).
int run_lookahead(const LookaheadArgs& args);
int run_warp(const WarpArgs& args);
int run_cues(const CuesArgs& args);
int run_rekordbox(const RekordboxArgs& args);

// One output line, flushed at once: the caller reads the lines while the program runs.
void say(const std::string& line);

}  // namespace korvel_grid
