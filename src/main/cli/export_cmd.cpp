// korvel export PLAYLIST --out DIR, and korvel export --set FOLDER for a set's own playlist

#include <filesystem>
#include <iostream>

#include "cli/cli.hpp"
#include "cli/job_console.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/dj_export/export.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/platform/platform.hpp"

namespace korvel::cli {

// Two modes: --set runs the window's export flow on a set folder through Settings and
// run_flow_job; otherwise a named playlist is exported directly into --out.
void register_export(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand(
        "export",
        "Export a Mixxx playlist for other DJ programs: rekordbox.xml and traktor.nml in DIR, "
        "Serato markers inside the playlist's MP3 files. With --set FOLDER: the set folder's "
        "own playlist, into that folder.");
    // Static because CLI11 binds the options to these variables and the callback runs after this
    // function returns, once parsing is done; locals would dangle.
    static std::string playlist;
    static std::string out;
    static std::string set_folder;
    static bool no_rekordbox = false, no_traktor = false, no_serato = false;
    auto* named = cmd->add_option("PLAYLIST", playlist, "Name of the Mixxx playlist");
    auto* out_dir = cmd->add_option("--out", out, "Folder for rekordbox.xml and traktor.nml");
    // CLI11 rejects a command line that mixes --set with PLAYLIST or --out, so the callback never
    // sees both modes.
    auto* set = cmd->add_option("--set", set_folder, "A set folder: export its playlist into it")
                    ->excludes(named)
                    ->excludes(out_dir);
    // A set folder gets every format, as the window's Export tool gives it.
    cmd->add_flag("--no-rekordbox", no_rekordbox, "Do not write rekordbox.xml")->excludes(set);
    cmd->add_flag("--no-traktor", no_traktor, "Do not write traktor.nml")->excludes(set);
    cmd->add_flag("--no-serato", no_serato, "Do not tag the MP3 files for Serato")->excludes(set);
    cmd->callback([&ctx] {
        if (!set_folder.empty()) {
            const auto folder = djcore::platform::expand_home(set_folder);
            Settings settings;
            ctx.exit_code =
                run_flow_job(settings, ctx.core, [folder](Flows& f) { f.work_export(folder); });
            return;
        }
        // Exit code 2 marks a usage error, apart from 1 for failures: "korvel export Warmup" with
        // no --out stops here.
        if (playlist.empty() || out.empty()) {
            std::cerr << "Give a playlist and --out DIR, or --set FOLDER for a set folder.\n";
            ctx.exit_code = 2;
            return;
        }
        // A count of zero covers both a playlist that does not exist and one with no tracks, hence
        // the message names both.
        if (djcore::mixxxdb::playlist_track_count(playlist) == 0) {
            std::cerr << "No Mixxx playlist named \"" << playlist << "\" with tracks.\n";
            ctx.exit_code = 1;
            return;
        }
        try {
            // The braced list is ordered rekordbox, serato, traktor, not in the order the flags
            // are declared; a relative --out is resolved against the current directory.
            djcore::dj_export::export_dj(playlist, std::filesystem::absolute(out),
                                         {!no_rekordbox, !no_serato, !no_traktor},
                                         djcore::print_log);
            ctx.exit_code = 0;
        } catch (const std::exception& e) {
            std::cerr << "Export failed: " << e.what() << "\n";
            ctx.exit_code = 1;
        }
    });
}

}  // namespace korvel::cli
