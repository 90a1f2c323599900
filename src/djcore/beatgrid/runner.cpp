/*
 * Runs the grid analyzer and handles its output line by line. Progress lines ("[n] name") become
 * formatted log lines and progress calls, noise lines are dropped, and all other lines are logged
 * indented. `parse_progress_line` decides which lines are progress lines. Before starting, the run
 * is skipped with a logged reason when the program is missing or Mixxx is running.
 */
#include "djcore/beatgrid/runner.hpp"

#include <fmt/format.h>

#include <cctype>

#include "djcore/beatgrid/noise_filter.hpp"
#include "djcore/beatgrid/program.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/process/process.hpp"

namespace djcore::beatgrid {

namespace {

// ".stem.mp4" is tried before ".mp4", so "a.stem.mp4" loses the whole ending; only the first
// ending that matches is removed.
constexpr std::string_view NAME_ENDINGS[] = {".stem.mp4", ".mp4", ".mp3"};

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<ProgressLine> parse_progress_line(std::string_view line) {
    const std::string_view t = trim(line);
    // The line must be "[", one or more digits, "]", then a space or tab. For example, "  [12]
    // Song.mp3 " gives n 12 and name "Song", while "[12]Song" and "[] x" give nothing.
    if (t.size() < 3 || t.front() != '[') return std::nullopt;
    std::size_t i = 1;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == 1 || i >= t.size() || t[i] != ']') return std::nullopt;
    const std::size_t digits_end = i;
    ++i;
    if (i >= t.size() || (t[i] != ' ' && t[i] != '\t')) return std::nullopt;
    ProgressLine p;
    try {
        // Only digits reach `stoi`, so just an over-long number can throw, and that rejects the
        // line.
        p.n = std::stoi(std::string(t.substr(1, digits_end - 1)));
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    std::string_view name = trim(t.substr(i));
    if (name.empty()) return std::nullopt;
    for (std::string_view end : NAME_ENDINGS) {
        if (name.ends_with(end)) {
            name.remove_suffix(end.size());
            break;
        }
    }
    p.name = std::string(name);
    return p;
}

bool _run_beatgrid(const std::vector<std::string>& args, const LogFn& log, const std::string& what,
                   const std::string& action, int total, const ProgressFn& progress) {
    const auto program = grid_program();
    if (!program) {
        log(what +
            " skipped: beatgrid tool not available (enable the beatgrid option first; it then "
            "installs itself).");
        return false;
    }
    if (mixxxdb::_mixxx_running()) {
        log(what +
            " skipped: Mixxx is running. Close Mixxx and run this again (otherwise the Mixxx "
            "database cannot be written).");
        return false;
    }
    std::vector<std::string> argv = {program->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Counts the progress lines seen, for the closing line; the count may differ from `total`.
    int tracks = 0;
    process::StreamOptions opts;
    opts.cwd = program->parent_path();
    opts.on_line = [&](const std::string& line) {
        if (const auto p = parse_progress_line(line)) {
            ++tracks;
            log(total > 0 ? fmt::format("  → [{}/{}] {} — {}…", p->n, total, p->name, action)
                          : fmt::format("  → [{}] {} — {}…", p->n, p->name, action));
            // With no known total the current number stands in as the total, for example
            // progress(5, 5).
            if (progress) progress(p->n, total > 0 ? total : p->n);
            return;
        }
        if (is_noise(line)) return;
        log("    " + line);
    };
    const int status = process::_stream(argv, log, opts);
    if (status != 0) {
        log(fmt::format("{} returned an error code ({}).", what, status));
    } else {
        log(fmt::format("{} done — {} track(s) processed.", what, tracks));
    }
    // A skip before the run also returns false, so false does not by itself mean that the program
    // failed.
    return status == 0;
}

}  // namespace djcore::beatgrid
