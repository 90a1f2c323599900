// korvel prepare TEXT|-   and   korvel local PATHS... --name NAME

#include <iostream>
#include <iterator>

#include "cli/cli.hpp"
#include "cli/job_console.hpp"

namespace korvel::cli {

namespace {

struct FlowArgs {
    std::string text;
    std::vector<std::string> paths;
    std::string name;
    std::string stick;
    std::vector<std::string> overrides;
};

std::optional<std::string> opt(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

void register_flows(CLI::App& app, Context& ctx) {
    static FlowArgs args;

    auto* prepare = app.add_subcommand(
        "prepare",
        "Prepare a set from links or 'Artist - Title' lines: resolve, download, check, then run "
        "the steps switched on in the settings (tempo/key names, order, mastering, tags, Mixxx "
        "playlist…). The set folder goes under the base folder.");
    prepare->add_option("TEXT", args.text, "The pasted text, or '-' to read it from standard input")->required();
    prepare->add_option("--name", args.name, "Set name (default: the playlist's name or a dated name)");
    prepare->add_option("--stick", args.stick, "Also copy the playlist onto this USB stick");
    prepare->add_option("--set", args.overrides, "Change a setting for this run only, e.g. --set opt_master=false");
    prepare->callback([&ctx] {
        Settings settings;
        if (!apply_overrides(settings, args.overrides)) {
            ctx.exit_code = 2;
            return;
        }
        std::string text = args.text;
        if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        ctx.exit_code = run_flow_job(settings, [&](Flows& f) { f.work(text, opt(args.name), opt(args.stick)); });
    });

    auto* local = app.add_subcommand(
        "local",
        "Prepare a set from your own audio files and folders: they are copied into a new set "
        "folder and run through the same steps (no download).");
    local->add_option("PATHS", args.paths, "Folders and audio files")->required();
    local->add_option("--name", args.name, "Set name (the set folder's name)")->required();
    local->add_option("--stick", args.stick, "Also copy the playlist onto this USB stick");
    local->add_option("--set", args.overrides, "Change a setting for this run only, e.g. --set opt_master=false");
    local->callback([&ctx] {
        Settings settings;
        if (!apply_overrides(settings, args.overrides)) {
            ctx.exit_code = 2;
            return;
        }
        Flows::Paths paths(args.paths.begin(), args.paths.end());
        ctx.exit_code = run_flow_job(settings, [&](Flows& f) { f.work_local(paths, args.name, opt(args.stick)); });
    });
}

}  // namespace korvel::cli
