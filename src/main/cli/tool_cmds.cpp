// korvel master FOLDER, korvel resync FOLDER, korvel usb PLAYLIST... --stick PATH and
// korvel install packs|tools NAME...: the window's single tools as jobs in the terminal;
// korvel components [--versions]: what the Components card shows, as JSON.

#include <iostream>

#include "cli/cli.hpp"
#include "cli/job_console.hpp"
#include "djcore/platform/platform.hpp"
#include "korvel/app/api.hpp"
#include "korvel/dltools/dltools.hpp"
#include "korvel/runtime/packs.hpp"

namespace korvel::cli {

namespace {

// Each subcommand has its own fields, so no two subcommands share storage; CLI11 fills only those
// of the subcommand that was given.
struct ToolArgs {
    std::string master;
    std::string resync;
    std::vector<std::string> playlists;
    std::string stick;
    bool device_db = false;
    std::vector<std::string> packs;
    std::vector<std::string> tools;
    bool versions = false;
};

// CLI11 writes the parsed values here; they live as long as the program.
ToolArgs& tool_args() {
    static ToolArgs args;
    return args;
}

// Each tool run gets a fresh Settings, and the body receives the Flows object. The value
// run_flow_job returns becomes the process exit code.
void run_tool(Context& ctx, const std::function<void(Flows&)>& body) {
    Settings settings;
    ctx.exit_code = run_flow_job(settings, ctx.core, body);
}

}  // namespace

void register_tools(CLI::App& app, Context& ctx) {
    ToolArgs& args = tool_args();

    auto* master = app.add_subcommand(
        "master",
        "Master every track of a folder in place: smile EQ and a peak limiter into FLAC, "
        "dynamics kept.");
    master->add_option("FOLDER", args.master, "The folder of tracks")->required();
    master->callback([&ctx, &args] {
        // The home folder is expanded before the capture, so the job lambda holds its own finished
        // path by value.
        const Flows::Path folder = djcore::platform::expand_home(args.master);
        run_tool(ctx, [folder](Flows& f) { f.work_master(folder); });
    });

    auto* resync = app.add_subcommand(
        "resync",
        "Rebuild a set folder's Mixxx playlist in the set order, pointing at its stems and "
        "masters (waits until Mixxx is closed).");
    resync->add_option("FOLDER", args.resync, "The set folder")->required();
    resync->callback([&ctx, &args] {
        const Flows::Path folder = djcore::platform::expand_home(args.resync);
        run_tool(ctx, [folder](Flows& f) { f.work_resync(folder); });
    });

    auto* usb = app.add_subcommand(
        "usb",
        "Put Mixxx playlists on a USB stick for Pioneer players (see 'korvel stick list' for "
        "the sticks).");
    usb->add_option("PLAYLIST", args.playlists, "Mixxx playlist names")->required();
    usb->add_option("--stick", args.stick, "The stick's folder")->required();
    usb->add_flag("--device-db", args.device_db,
                  "Also write the Pioneer device database (export.pdb, exportLibrary.db)");
    usb->callback([&ctx, &args] {
        // The stick path is captured as a copy. The playlists and device_db are read through args,
        // which lives as long as the program.
        const std::string stick = djcore::platform::expand_home(args.stick).string();
        run_tool(ctx, [&args, stick](Flows& f) {
            f.work_pioneer(args.playlists, stick, args.device_db);
        });
    });

    auto* install = app.add_subcommand("install", "Install optional components.");
    // "korvel install" alone is a parse error; exactly one of packs or tools must follow.
    install->require_subcommand(1);
    auto* packs = install->add_subcommand(
        "packs", "Runtime packs (stem splitter, vocal splitter, grid analyzer, models).");
    packs->add_option("NAME", args.packs, "Pack names")->required();
    packs->callback([&ctx, &args] {
        run_tool(ctx, [&args](Flows& f) { f.work_install_runtime(args.packs); });
    });
    auto* tools = install->add_subcommand("tools", "The download tools.");
    tools->add_option("NAME", args.tools, "ytdlp and/or deezer")
        ->required()
        ->check(CLI::IsMember({"ytdlp", "deezer"}));
    tools->callback(
        [&ctx, &args] { run_tool(ctx, [&args](Flows& f) { f.work_install_tools(args.tools); }); });

    auto* components = app.add_subcommand(
        "components", "Show the runtime packs and download tools, installed and offered (JSON).");
    components->add_flag("--versions", args.versions,
                         "Also ask the installed tools for their versions (slower)");
    components->callback([&ctx, &args] {
        // The output is one JSON object with "packs" and "tools" keys. "versions" is added only
        // with the flag, because asking the tools for their versions is slower.
        nlohmann::json out = {{"packs", runtime::status()}, {"tools", tools_status()}};
        if (args.versions) out["versions"] = dltools::versions();
        std::cout << out.dump(2) << "\n";
        // This command always exits 0; it runs no job.
        ctx.exit_code = 0;
    });
}

}  // namespace korvel::cli
