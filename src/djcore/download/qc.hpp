#pragma once
// The match check after downloading: snippets, near silence, clipping and tempo mismatches,
// reported in "qc_report.txt".

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::download {

struct QcInput {
    std::string name;  // file name
    std::optional<double> length;
    std::optional<double> integrated;
    std::optional<double> true_peak;
    std::optional<int> tempo;  // from the tags (or the name)
};

// The reasons a file looks wrong, in report order; empty when it looks good.
std::vector<std::string> qc_reasons(const QcInput& in, double min_seconds = 90);

using QcFlag = std::pair<std::string, std::vector<std::string>>;
std::vector<QcFlag> qc_set(const std::filesystem::path& folder, const LogFn& log,
                           const ProgressFn& progress = {}, double min_seconds = 90);

}  // namespace djcore::download
