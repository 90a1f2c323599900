#include "djcore/warp/analyzer_run.hpp"

#include <algorithm>
#include <array>

#include "djcore/beatgrid/noise_filter.hpp"
#include "djcore/beatgrid/program.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::warp {

namespace {

constexpr std::array<std::string_view, 3> KINDS = {"EVAL", "GRID", "RESULT"};

}  // namespace

std::optional<TaggedLine> parse_tagged_line(std::string_view line) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string_view kind = line.substr(0, tab);
    if (std::find(KINDS.begin(), KINDS.end(), kind) == KINDS.end()) return std::nullopt;
    const std::string_view rest = line.substr(tab + 1);
    const auto second = rest.find('\t');
    // The child's lines arrive with trailing blanks removed: "RESULT\tname\t" loses its tab.
    if (second == std::string_view::npos)
        return TaggedLine{std::string(kind), std::string(rest), ""};
    return TaggedLine{std::string(kind), std::string(rest.substr(0, second)),
                      std::string(rest.substr(second + 1))};
}

std::optional<int> run_warp_command(const std::vector<std::string>& args, const LogFn& log,
                                    const std::function<void(const TaggedLine&)>& on_tagged,
                                    bool quiet) {
    const auto program = beatgrid::grid_program();
    if (!program) return std::nullopt;
    std::vector<std::string> argv = {program->string(), "warp"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::StreamOptions opts;
    opts.env = tools::tool_path_env();
    opts.cwd = program->parent_path();
    opts.on_line = [&](const std::string& line) {
        if (beatgrid::is_noise(line)) return;
        if (const auto t = parse_tagged_line(line)) {
            on_tagged(*t);
        } else if (!quiet) {
            log("  " + line);
        }
    };
    return process::_stream(argv, log, opts);
}

}  // namespace djcore::warp
