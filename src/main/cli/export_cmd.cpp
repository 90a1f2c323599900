// korvel export PLAYLIST --out DIR

#include <filesystem>
#include <iostream>

#include "cli/cli.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/dj_export/export.hpp"
#include "djcore/mixxxdb/playlists.hpp"

namespace korvel::cli {

void register_export(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand(
        "export",
        "Export a Mixxx playlist for other DJ programs: rekordbox.xml and traktor.nml in DIR, "
        "Serato markers inside the playlist's MP3 files.");
    static std::string playlist;
    static std::string out;
    static bool no_rekordbox = false, no_traktor = false, no_serato = false;
    cmd->add_option("PLAYLIST", playlist, "Name of the Mixxx playlist")->required();
    cmd->add_option("--out", out, "Folder for rekordbox.xml and traktor.nml")->required();
    cmd->add_flag("--no-rekordbox", no_rekordbox, "Do not write rekordbox.xml");
    cmd->add_flag("--no-traktor", no_traktor, "Do not write traktor.nml");
    cmd->add_flag("--no-serato", no_serato, "Do not tag the MP3 files for Serato");
    cmd->callback([&ctx] {
        if (djcore::mixxxdb::playlist_track_count(playlist) == 0) {
            std::cerr << "No Mixxx playlist named \"" << playlist << "\" with tracks.\n";
            ctx.exit_code = 1;
            return;
        }
        try {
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
