#pragma once
// Running a recognizer over a mix fragment by fragment. The recognizer is a separate program
// (the Shazam worker in its own Python environment, or the offline library recognizer); its
// command line and its line protocol are the whole contract.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/setid/set_records.hpp"

namespace djcore::setid {

inline constexpr const char* SETID_PKGS[] = {"shazamio>=0.8",
                                             "audioop-lts; python_version >= '3.13'"};
inline constexpr const char* RECOGNIZER_SHAZAM = "shazam";
inline constexpr const char* RECOGNIZER_LIBRARY = "library";
// Tests name the library recognizer program here; else it lies beside the running program.
inline constexpr const char* LIBRARY_WORKER_ENV = "KORVEL_SETID_LIBRARY_PROGRAM";
inline constexpr const char* LIBRARY_WORKER_NAME = "setid_library_worker";

std::filesystem::path SETID_WORKER();  // the worker script in the resource folder
std::filesystem::path SETID_VENV();    // legacy support folder / "setid-venv"

// The interpreter of the set-identification environment (the checkout's ".setid-venv" first),
// or nothing.
std::optional<std::filesystem::path> setid_python();
// The same, building the environment on first use; nothing after logging why.
std::optional<std::filesystem::path> ensure_setid_env(const LogFn& log);
// The library recognizer program, or nothing.
std::optional<std::filesystem::path> setid_library_program();

struct ScanOptions {
    double step = DEFAULT_STEP;
    double window = DEFAULT_WINDOW;
    double start = 0.0;
    std::optional<double> end;  // the duration when not given; never beyond it
    int concurrency = 2;
    std::optional<std::string> variants;  // "hp150,r0.94"
    std::string recognizer = RECOGNIZER_SHAZAM;
};

// Receives (hit lines so far, number of fragments).
using ScanProgressFn = std::function<void(int, int)>;
using HitFn = std::function<void(const HitRecord&)>;

// The worker's options after the audio path, numbers with three decimals.
std::vector<std::string> worker_options(const std::filesystem::path& audio, double duration,
                                        const ScanOptions& options);

// The hits of every fragment, sorted by t. Throws djcore::Error when no recognizer can run or
// it stopped before its first record.
std::vector<HitRecord> scan_set(const std::filesystem::path& audio, double duration,
                                const LogFn& log, const ScanOptions& options = {},
                                const ScanProgressFn& progress = nullptr,
                                const HitFn& on_hit = nullptr);

}  // namespace djcore::setid
