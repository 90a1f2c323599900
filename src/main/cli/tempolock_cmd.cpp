// korvel tempolock PATHS... [--scan] [--force]

#include <fmt/format.h>

#include <iostream>

#include "cli/cli.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/warp/drift_results.hpp"
#include "djcore/warp/warp.hpp"
#include "korvel/settings/settings.hpp"

namespace korvel::cli {

namespace {

namespace fs = std::filesystem;
namespace warp = djcore::warp;

// CLI11 writes the parsed paths and flags into this struct during parsing, and the subcommand's
// callback reads them afterwards.
struct TempolockArgs {
    std::vector<std::string> paths;
    bool scan = false;
    bool force = false;
};

// A function-local static, so the struct outlives register_tempolock and the callback can keep a
// reference to it.
TempolockArgs& tempolock_args() {
    static TempolockArgs args;
    return args;
}

// Measures and stores each file's drift and prints "path<TAB>payload"; false when a file gave
// no measurement.
bool scan(const fs::path& path) {
    // A single file is handled as a one-element list; a directory is replaced by the audio files
    // djcore finds in it.
    std::vector<fs::path> files = {path};
    if (fs::is_directory(path)) files = djcore::tools::_audio_files(path);
    // Stays true only if every file gave a measurement. A file without one is reported and
    // skipped, and the rest are still measured.
    bool all = true;
    for (const auto& f : files) {
        const auto eval = warp::warp_evaluate_one(f, {}, djcore::print_log);
        if (!eval) {
            std::cerr << "No drift measurement for " << f.string() << ".\n";
            all = false;
            continue;
        }
        warp::store_drift_eval(f, *eval, djcore::print_log);
        std::cout << f.string() << '\t' << warp::payload_text(*eval) << '\n';
    }
    return all;
}

// A folder is locked as a set (its files keep their format), a file as one track with its new
// grid and cues in Mixxx.
bool lock(const fs::path& path, bool force, djcore::beats::LoopMode mode) {
    // Without warping nothing is locked and the path counts as failed. When the beatgrid tool is
    // there, _ensure_rubberband is still called.
    if (!warp::warp_available()) {
        if (!djcore::beatgrid::beatgrid_available()) {
            std::cerr << "Tempo-locking skipped: beatgrid tool not available.\n";
        } else {
            warp::_ensure_rubberband(djcore::print_log);
        }
        return false;
    }
    // A folder counts as done once warp_tracks returns. Only the single-file branch below turns an
    // exception into false.
    if (fs::is_directory(path)) {
        warp::warp_tracks(path, {}, djcore::print_log, nullptr, /*keep_format=*/true);
        return true;
    }
    // The error is printed and turned into false, so the other PATHS are still processed.
    try {
        warp::warp_track_one(path, {}, djcore::print_log, mode, force);
        return true;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return false;
    }
}

}  // namespace

void register_tempolock(CLI::App& app, Context& ctx) {
    TempolockArgs& args = tempolock_args();
    auto* cmd = app.add_subcommand(
        "tempolock",
        "Tempo-lock drifting tracks onto a constant tempo (only where the drift guard allows "
        "it). A folder is done as a set in its files' own formats; a file as one track, whose "
        "new grid and cues go into Mixxx (close Mixxx first).");
    cmd->add_option("PATHS", args.paths, "Set folders or audio files")->required();
    cmd->add_flag("--scan", args.scan,
                  "Only measure the drift, store it and print it (nothing is warped)");
    cmd->add_flag("--force", args.force, "Warp a file again although it was tempo-locked before");
    cmd->callback([&ctx, &args] {
        // The loop mode is read from the settings once per run and is used only by lock.
        const auto mode = Settings().loop_mode();
        bool all = true;
        for (const auto& text : args.paths) {
            // The path is made absolute and normalised, so in /home/x the text "./a/../b.flac"
            // becomes /home/x/b.flac.
            const fs::path path = fs::absolute(text).lexically_normal();
            std::error_code ec;
            // The error_code overload makes an unreadable path count as "Not found" instead of
            // throwing.
            if (!fs::exists(path, ec)) {
                std::cerr << "Not found: " << text << " — give an existing folder or file.\n";
                all = false;
                continue;
            }
            // The call comes before "&& all", so every path is still processed after a failure;
            // with the operands swapped, short-circuiting would skip the remaining paths.
            all = (args.scan ? scan(path) : lock(path, args.force, mode)) && all;
        }
        // Exit 1 if any path was missing, unmeasured or not locked.
        ctx.exit_code = all ? 0 : 1;
    });
}

}  // namespace korvel::cli
