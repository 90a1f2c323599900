/*
 * Reads the analyzer's two TSV reports into entries keyed by a shortened file name, so tracks
 * match report rows by name alone. The confidence report is read first and sets agreement. The
 * hand-verified report then marks entries as checked by hand and fills in agreement only where the
 * first report gave none.
 */
#include "djcore/beatcheck/reports.hpp"

#include <fstream>
#include <utility>
#include <vector>

#include "djcore/beatgrid/program.hpp"
#include "djcore/common/numbers.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::beatcheck {

namespace fs = std::filesystem;

namespace {

// Keeps empty fields: "a\t\tb" gives {"a", "", "b"}, and an empty line gives one empty field.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto tab = line.find('\t', from);
        out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) return out;
        from = tab + 1;
    }
}

template <class Fn>
void each_line(const fs::path& file, Fn&& fn) {
    // A missing or unreadable file yields no lines.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a trailing carriage return, so files with CRLF line endings parse the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        fn(line);
    }
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

}  // namespace

// Drops a leading "number - part - " prefix: "01 - Artist - Title.mp3" gives "Title.mp3". When any
// step fails to match (no digits, no dash after them, an empty part, or no second dash), the whole
// file name is returned.
std::string report_name(std::string_view file) {
    const std::string base = fs::path(std::string(file)).filename().string();
    const std::string_view s = base;
    std::size_t i = skip_blanks(s, 0);
    const std::size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits) return base;
    i = skip_blanks(s, i);
    if (i >= s.size() || s[i] != '-') return base;
    i = skip_blanks(s, i + 1);
    const std::size_t run = i;
    while (i < s.size() && s[i] != '-') ++i;
    if (i == run || i >= s.size()) return base;
    return std::string(s.substr(skip_blanks(s, i + 1)));
}

std::map<std::string, ReportEntry> read_analyzer_reports(const fs::path& out_dir) {
    std::map<std::string, ReportEntry> out;
    bool header = true;
    each_line(out_dir / "downbeat_confidence.tsv", [&](const std::string& line) {
        // The first line is the header and is dropped, whatever it holds.
        if (std::exchange(header, false)) return;
        const auto cols = split_tabs(line);
        if (cols.size() < 4) return;
        // Column 0 is the agreement and column 3 the file; a row whose number does not parse is
        // skipped.
        if (const auto v = parse_double(cols[0])) out[report_name(cols[3])].agreement = *v;
    });
    each_line(out_dir / "downbeat_human_verified.tsv", [&](const std::string& line) {
        if (line.starts_with('#') || line.starts_with("verified_on")) return;
        const auto cols = split_tabs(line);
        if (cols.size() < 5) return;
        // Column 1 is the value and column 4 the file.
        const auto v = parse_double(cols[1]);
        if (!v) return;
        ReportEntry& e = out[report_name(cols[4])];
        e.checked_by_hand = true;
        // A value from the confidence report takes precedence.
        if (!e.agreement) e.agreement = *v;
    });
    return out;
}

// There is no reports folder without a grid program, or when the program lives in the bundled
// resources' bin folder; otherwise it is the "out" folder next to the program. An error from
// equivalent counts as not equivalent.
std::optional<fs::path> analyzer_reports_dir() {
    const auto program = beatgrid::grid_program();
    if (!program) return std::nullopt;
    const fs::path folder = program->parent_path();
    std::error_code ec;
    if (fs::equivalent(folder, tools::_resource_dir() / "bin", ec)) return std::nullopt;
    return folder / "out";
}

}  // namespace djcore::beatcheck
