// "lookahead": the set's analyses on every core before the per-track runs, which then find
// them remembered instead of decoding one track at a time.

#include <filesystem>

#include "djcore/beatgrid/analysis_memo.hpp"
#include "djcore/common/ordered_pool.hpp"
#include "djcore/tools/probes.hpp"
#include "grid/commands.hpp"

namespace korvel_grid {

int run_lookahead(const LookaheadArgs& args) {
    const auto& files = args.files;
    const auto analyse = [&](std::size_t i) {
        const double rate = djcore::tools::_native_rate(files[i]).value_or(44100);
        return djcore::beatgrid::analyze_remembering(files[i], args.range, rate).grid.has_value();
    };
    int failed = 0;
    const auto report = [&](std::size_t i, bool& has_grid) {
        say("[" + std::to_string(i + 1) + "] " +
            std::filesystem::path(files[i]).filename().string());
        if (!has_grid) ++failed;
    };
    djcore::for_each_in_order<bool>(files.size(), static_cast<unsigned>(args.jobs), analyse,
                                    report);
    return failed ? EXIT_SOME_FAILED : EXIT_DONE;
}

}  // namespace korvel_grid
