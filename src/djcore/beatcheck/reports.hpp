#pragma once
// The grid analyzer's downbeat reports, which only a development checkout of the analyzer has
// (in its "out" folder): how certain the analyzer was of each track's "1", and which tracks a
// person checked by hand.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace djcore::beatcheck {

struct ReportEntry {
    std::optional<double> agreement;
    bool checked_by_hand = false;
};

// Base name without the "{bpm} - {camelot} - " order prefix of the set's files.
std::string report_name(std::string_view file);

// Both reports of `out_dir` by normalised name; missing files and bad lines are skipped.
std::map<std::string, ReportEntry> read_analyzer_reports(const std::filesystem::path& out_dir);

// The "out" folder beside the analyzer program when the program is not the one shipped in the
// resource folder (a development checkout); nothing otherwise.
std::optional<std::filesystem::path> analyzer_reports_dir();

}  // namespace djcore::beatcheck
