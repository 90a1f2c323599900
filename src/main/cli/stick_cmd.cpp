// korvel stick show PATH; korvel stick anlz FILE...

#include <iostream>

#include "cli/cli.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneerdb/anlzread.hpp"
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

    auto* anlz = cmd->add_subcommand(
        "anlz",
        "Print the sections of analysis files (ANLZ*.DAT, .EXT, .2EX) as JSON: codes, lengths, "
        "header fields, path, beats, cues and waveform lengths.");
    static std::vector<std::string> files;
    anlz->add_option("FILE", files, "Analysis files")->required();
    anlz->callback([&ctx] {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        ctx.exit_code = 0;
        for (const auto& file : files) {
            try {
                out[file] = djcore::pioneerdb::anlz::describe_anlz(djcore::read_file(file));
            } catch (const std::exception& e) {
                std::cerr << "Cannot read the analysis file " << file << ": " << e.what() << "\n";
                ctx.exit_code = 1;
            }
        }
        std::cout << out.dump(2) << "\n";
    });
}

}  // namespace korvel::cli
