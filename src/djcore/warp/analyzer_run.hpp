#pragma once
// Running the grid analyzer's "warp" command for the tempo lock: on the tools' search path, in
// the program's own folder, noise dropped, its tagged answer lines ("EVAL", "GRID", "RESULT")
// handed back and every other line logged with two leading blanks.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::warp {

// "KIND\tfile name\tvalue"; the value is everything after the second tab (may be empty).
struct TaggedLine {
    std::string kind;
    std::string name;
    std::string value;
};

// Nothing for lines that are not one of the analyzer's tagged answers.
std::optional<TaggedLine> parse_tagged_line(std::string_view line);

// Runs "warp" + `args`; gives the exit status, or nothing when the analyzer is not there.
// With `quiet` untagged lines are dropped instead of logged.
std::optional<int> run_warp_command(const std::vector<std::string>& args, const LogFn& log,
                                    const std::function<void(const TaggedLine&)>& on_tagged,
                                    bool quiet = false);

}  // namespace djcore::warp
