// korvel stick list; korvel stick export PLAYLIST... --to STICK [--db]; korvel stick show PATH;
// korvel stick anlz FILE...

#include <fmt/format.h>

#include <iostream>

#include "cli/cli.hpp"
#include "cli/job_console.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneer/usb_export.hpp"
#include "djcore/pioneerdb/anlzread.hpp"
#include "djcore/pioneerdb/stick_show.hpp"

namespace korvel::cli {

void register_stick(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("stick", "Pioneer USB sticks.");
    // "stick" alone is rejected; one of list, export, show or anlz must follow.
    cmd->require_subcommand(1);

    auto* list = cmd->add_subcommand("list", "List the mounted USB sticks an export can go to.");
    list->callback([&ctx] {
        const auto sticks = djcore::pioneer::usb_volume_info();
        // No sticks is not an error: the message is printed and the exit status is still 0.
        if (sticks.empty()) std::cout << "No USB stick found.\n";
        for (const auto& s : sticks) {
            // One tab-separated line per stick: path, name, free and total size in GB to one
            // decimal, and the file system.
            std::cout << fmt::format("{}\t{}\t{:.1f} of {:.1f} GB free\t{}\n", s.path.string(),
                                     s.name, s.free_gb, s.total_gb, s.fs);
        }
        ctx.exit_code = 0;
    });

    auto* exp = cmd->add_subcommand(
        "export",
        "Put Mixxx playlists on a USB stick for Pioneer players: one folder per playlist under "
        "Music/ with numbered 320 kbit/s MP3 files, and rekordbox.xml. With --db also the "
        "device database (export.pdb, exportLibrary.db, analysis files). Ctrl-C stops.");
    // Static, so the option bindings outlive register_stick.
    static std::vector<std::string> playlists;
    static std::string to;
    static bool db = false;
    exp->add_option("PLAYLIST", playlists, "Mixxx playlist names")->required();
    exp->add_option("--to", to, "The stick's folder (see 'korvel stick list')")->required();
    exp->add_flag("--db", db, "Also write the Pioneer device database");
    exp->callback([&ctx] {
        Settings settings;
        // Runs through the job console, so Ctrl-C cancels the export and the status is 0 only when
        // the job produced a result.
        ctx.exit_code =
            run_flow_job(settings, ctx.core, [&](Flows& f) { f.work_pioneer(playlists, to, db); });
    });

    auto* show = cmd->add_subcommand(
        "show",
        "Print what a stick's export.pdb and exportExt.pdb hold (tracks, names, playlists, "
        "My Tags) as JSON. PATH is the stick, its PIONEER/rekordbox folder, or one .pdb file.");
    static std::string path;
    show->add_option("PATH", path, "Stick root, rekordbox folder or .pdb file")->required();
    show->callback([&ctx] {
        // Any std::exception, from loading the settings or from reading the database, gives a
        // message on standard error and exit 1.
        try {
            const Settings settings;
            // The stored setting onelibrary_key is passed along to describe_stick.
            std::cout
                << djcore::pioneerdb::describe_stick(path, settings.text("onelibrary_key")).dump(2)
                << "\n";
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
        // Starts at 0; each unreadable file sets 1, but the loop goes on with the rest.
        ctx.exit_code = 0;
        for (const auto& file : files) {
            try {
                // Results are keyed by the path as typed, so the same path given twice yields one
                // entry.
                out[file] = djcore::pioneerdb::anlz::describe_anlz(djcore::read_file(file));
            } catch (const std::exception& e) {
                std::cerr << "Cannot read the analysis file " << file << ": " << e.what() << "\n";
                ctx.exit_code = 1;
            }
        }
        // The JSON is printed even when some files failed; it then holds only the files that could
        // be read.
        std::cout << out.dump(2) << "\n";
    });
}

}  // namespace korvel::cli
