#pragma once
// Running the grid analyzer program with the job's conventions: a skip when it is missing or
// Mixxx runs, "→ [n/total] name — action…" per track, its other lines indented, noise dropped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::beatgrid {

struct ProgressLine {
    int n = 0;
    std::string name;  // without a trailing ".stem.mp4", ".mp4" or ".mp3"
};

// "[3] name" (surrounding blanks allowed) marks the next track; nothing for any other line.
std::optional<ProgressLine> parse_progress_line(std::string_view line);

// Runs the program with `args`; `what` names the step in the closing line, `action` what
// happens per track, `total` the expected tracks (0 when unknown). True on exit status 0.
bool _run_beatgrid(const std::vector<std::string>& args, const LogFn& log, const std::string& what,
                   const std::string& action, int total, const ProgressFn& progress);

}  // namespace djcore::beatgrid
