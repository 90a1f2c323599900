/*
 * Builds and runs the recognizer command for a mix and collects its hit records.
 * recognizer_command picks either the library program with its index database or the Python
 * worker, whose environment ensure_setid_env builds on first use; worker_options then appends the
 * shared flags. scan_set streams the child's output: lines starting with '{' are parsed as hits,
 * and other lines are logged and may announce the fragment count that progress reports need. The
 * result is sorted by fragment time.
 */
#include "djcore/setid/set_scan.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "djcore/common/environment.hpp"
#include "djcore/common/error.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/process.hpp"
#include "djcore/setidlib/library_store.hpp"
#include "djcore/tools/python_env.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::setid {

namespace fs = std::filesystem;

namespace {

// Only a regular file the current user may execute counts; a failed status check reads as false.
bool runnable(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Every numeric worker flag gets three decimals, e.g. 30 becomes "30.000".
std::string three(double v) {
    return fmt::format("{:.3f}", v);
}

// "120 fragmenten…" -> 120.
std::optional<int> fragment_count(const std::string& line) {
    // One to nine leading ASCII digits, so stoi cannot overflow, followed directly by "
    // fragmenten". Digits without the word, or the word alone, give nothing; a line too short for
    // the word fails the compare.
    std::size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == 0 || i > 9 || line.compare(i, 11, " fragmenten") != 0) return std::nullopt;
    return std::stoi(line.substr(0, i));
}

// The library recognizer needs both its program and a non-empty index, and each missing piece
// throws NotFound with a message for the user. Any other recognizer name runs the Python worker.
std::vector<std::string> recognizer_command(const std::string& recognizer, const LogFn& log) {
    if (recognizer == RECOGNIZER_LIBRARY) {
        const auto program = setid_library_program();
        if (!program) throw Error(ErrorKind::NotFound, "Set-herkenner niet beschikbaar.");
        const auto db = setidlib::SETID_LIBRARY_DB();
        if (setidlib::library_size(db) == 0)
            throw Error(ErrorKind::NotFound,
                        "De bibliotheek-index is leeg of ontbreekt. Maak hem eerst met "
                        "`korvel setid index` (of \"Index my library\" bij Identify a mix).");
        return {program->string(), "--index", db.string()};
    }
    const auto python = ensure_setid_env(log);
    if (!python) throw Error(ErrorKind::NotFound, "Set-herkenner niet beschikbaar.");
    return {python->string(), SETID_WORKER().string()};
}

}  // namespace

fs::path SETID_WORKER() {
    return tools::_resource_dir() / "workers" / "setid_worker.py";
}

fs::path SETID_VENV() {
    return platform::folders().legacy_support / "setid-venv";
}

// The resource folder's ".setid-venv" is tried before the support folder's; only the interpreter's
// existence is checked.
std::optional<fs::path> setid_python() {
    for (const fs::path& env : {tools::_resource_dir() / ".setid-venv", SETID_VENV()}) {
        const fs::path py = tools::_venv_python(env);
        std::error_code ec;
        if (fs::exists(py, ec)) return py;
    }
    return std::nullopt;
}

// An existing environment is returned without installing anything. Otherwise a base Python of at
// least 3.10 is required, and SETID_PKGS is installed into SETID_VENV in one step.
std::optional<fs::path> ensure_setid_env(const LogFn& log) {
    if (auto py = setid_python()) return py;
    const auto base = tools::_find_python_ge310();
    if (!base) {
        log("Geen Python 3.10+ gevonden. Installeer Python via https://www.python.org/downloads/"
            " en probeer opnieuw.");
        return std::nullopt;
    }
    log("Set-herkenner (Shazam) eenmalig installeren — duurt ~1 minuut…");
    std::vector<std::string> pkgs(std::begin(SETID_PKGS), std::end(SETID_PKGS));
    auto py = tools::_build_venv(
        SETID_VENV(), *base,
        {{.install_args = pkgs, .failure_message = "Installatie van shazamio mislukte."}}, log);
    if (py) {
        log("Set-herkenner geïnstalleerd.");
    } else {
        // A half-built environment would be found next time and fail on every scan.
        std::error_code ec;
        fs::remove_all(SETID_VENV(), ec);
    }
    return py;
}

// A non-empty environment variable decides alone: if it names a path that is not runnable, the
// program beside the executable is not tried. An empty value counts as unset.
std::optional<fs::path> setid_library_program() {
    if (const auto named = env_var(LIBRARY_WORKER_ENV); named && !named->empty())
        return runnable(*named) ? std::optional<fs::path>(*named) : std::nullopt;
    const auto self = platform::program_path();
    if (!self) return std::nullopt;
    const fs::path beside = self->parent_path() / LIBRARY_WORKER_NAME;
    return runnable(beside) ? std::optional(beside) : std::nullopt;
}

std::vector<std::string> worker_options(const fs::path& audio, double duration,
                                        const ScanOptions& o) {
    // The end is clamped to the duration, e.g. end 5000 on a 3600 s mix gives "--end 3600.000";
    // start is passed as given.
    const double end = o.end ? std::min(*o.end, duration) : duration;
    std::vector<std::string> args = {fs::absolute(audio).string(),
                                     "--ffmpeg",
                                     tools::FFMPEG(),
                                     "--duration",
                                     three(duration),
                                     "--step",
                                     three(o.step),
                                     "--window",
                                     three(o.window),
                                     "--start",
                                     three(o.start),
                                     "--end",
                                     three(end),
                                     "--concurrency",
                                     std::to_string(o.concurrency)};
    // "--variants" is added only when variants are given, so the worker's own default applies
    // otherwise.
    if (o.variants) {
        args.push_back("--variants");
        args.push_back(*o.variants);
    }
    return args;
}

std::vector<HitRecord> scan_set(const fs::path& audio, double duration, const LogFn& log,
                                const ScanOptions& options, const ScanProgressFn& progress,
                                const HitFn& on_hit) {
    // The recognizer is resolved first, so a missing program or environment throws before any
    // process starts.
    auto argv = recognizer_command(options.recognizer, log);
    const auto opts = worker_options(audio, duration, options);
    argv.insert(argv.end(), opts.begin(), opts.end());

    std::vector<HitRecord> hits;
    std::optional<int> fragments;
    const int code =
        process::_stream(argv, log, {.on_line = [&](const std::string& line) {
                             if (line.empty()) return;
                             if (line.front() == '{') {
                                 // A line that is not a record with a time is as good as
                                 // unreadable.
                                 auto hit = parse_hit_line(line);
                                 if (!hit) return;
                                 hits.push_back(*hit);
                                 if (fragments && progress)
                                     progress(static_cast<int>(hits.size()), *fragments);
                                 if (on_hit) on_hit(*hit);
                                 return;
                             }
                             log("  " + line);
                             // A later count line replaces an earlier one.
                             if (auto n = fragment_count(line)) fragments = n;
                         }});
    // A non-zero exit with no hits throws ToolFailed. With some hits the partial result is kept,
    // and the log names how many were read, with "?" when no total was announced.
    if (code != 0) {
        if (hits.empty())
            throw Error(ErrorKind::ToolFailed, fmt::format("Herkenner stopte met code {}.", code));
        log(
            fmt::format("Herkenner stopte met code {} na {} van {} fragmenten — de rest is niet "
                        "gescand.",
                        code, hits.size(), fragments ? std::to_string(*fragments) : "?"));
    }
    // The stable sort orders hits by t and keeps the arrival order of records with equal times.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const HitRecord& a, const HitRecord& b) { return a.t < b.t; });
    return hits;
}

}  // namespace djcore::setid
