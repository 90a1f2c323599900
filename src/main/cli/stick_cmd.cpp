// korvel stick show PATH

#include <iostream>

#include "cli/cli.hpp"
#include "djcore/pioneerdb/stick_show.hpp"

namespace korvel::cli {

void register_stick(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("stick", "Pioneer USB sticks.");
    cmd->require_subcommand(1);

    auto* show = cmd->add_subcommand(
        "show",
        "Print what a stick's export.pdb and exportExt.pdb hold (tracks, names, playlists, "
        "My Tags) as JSON. PATH is the stick, its PIONEER/rekordbox folder, or one .pdb file.");
    static std::string path;
    show->add_option("PATH", path, "Stick root, rekordbox folder or .pdb file")->required();
    show->callback([&ctx] {
        try {
            std::cout << djcore::pioneerdb::describe_stick(path).dump(2) << "\n";
            ctx.exit_code = 0;
        } catch (const std::exception& e) {
            std::cerr << "Cannot show the stick database: " << e.what() << "\n";
            ctx.exit_code = 1;
        }
    });
}

}  // namespace korvel::cli
