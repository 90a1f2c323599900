// korvel prepare TEXT|-, korvel local PATHS... --name NAME, korvel beatgrid FOLDER and
// korvel rekordbox FOLDER

#include <iostream>
#include <iterator>

#include "cli/cli.hpp"
#include "cli/job_console.hpp"
#include "djcore/platform/platform.hpp"

namespace korvel::cli {

namespace {

// Holds the parsed values of all four subcommands; `text` is prepare's TEXT and also the FOLDER of
// beatgrid and rekordbox, since only one subcommand runs per invocation.
struct FlowArgs {
    std::string text;
    std::vector<std::string> paths;
    std::string name;
    // Left empty when --stick is not given; `opt` then turns it into "no stick".
    std::string stick;
    std::string out;
    // Raw "KEY=VALUE" strings from every --set, checked and applied only when the flow runs.
    std::vector<std::string> overrides;
};

// CLI11 writes the parsed values here; they live as long as the program.
FlowArgs& flow_args() {
    // A function-local static, so the references CLI11 keeps into these fields stay valid after
    // register_flows returns.
    static FlowArgs args;
    return args;
}
const std::vector<std::string>& args_overrides() {
    return flow_args().overrides;
}

// An empty string becomes nullopt, so an unset option reaches the flow as "not given" and the flow
// picks its own default, e.g. no --name gives nullopt.
std::optional<std::string> opt(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Loads the settings, applies this run's --set overrides and runs the flow as a job.
void run_flow(Context& ctx, const std::function<void(Flows&)>& body) {
    Settings settings;
    // A malformed or invalid --set stops the run before any job starts; exit 2 sets it apart from
    // a job that ran but produced nothing (1).
    if (!apply_overrides(settings, args_overrides())) {
        ctx.exit_code = 2;
        return;
    }
    // run_flow_job blocks until the job reports "done", so `body` and whatever it captures by
    // reference stay alive for the whole job.
    ctx.exit_code = run_flow_job(settings, ctx.core, body);
}

}  // namespace

void register_flows(CLI::App& app, Context& ctx) {
    FlowArgs& args = flow_args();

    auto* prepare = app.add_subcommand(
        "prepare",
        "Prepare a set from links or 'Artist - Title' lines: resolve, download, check, then run "
        "the steps switched on in the settings (tempo/key names, order, mastering, tags, Mixxx "
        "playlist…). The set folder goes under the base folder.");
    prepare->add_option("TEXT", args.text, "The pasted text, or '-' to read it from standard input")
        ->required();
    prepare->add_option("--name", args.name,
                        "Set name (default: the playlist's name or a dated name)");
    prepare->add_option("--stick", args.stick, "Also copy the playlist onto this USB stick");
    prepare->add_option("--set", args.overrides,
                        "Change a setting for this run only, e.g. --set opt_master=false");
    // Captures `ctx` and `args` by reference; both outlive parsing, since `ctx` lives in main and
    // `args` is static.
    prepare->callback([&ctx, &args] {
        // Works on a copy, so reading standard input does not overwrite the bound option.
        std::string text = args.text;
        if (text == "-")
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        run_flow(ctx, [&](Flows& f) { f.work(text, opt(args.name), opt(args.stick)); });
    });

    auto* beatgrid = app.add_subcommand(
        "beatgrid",
        "Beat grids with the '1' on the downbeat, 4 hot cues and 4 loops for a set folder's "
        "Mixxx playlist (Mixxx must be closed).");
    beatgrid->add_option("FOLDER", args.text, "The set folder")->required();
    beatgrid->add_option("--set", args.overrides,
                         "Change a setting for this run only, e.g. --set opt_loop_types=false");
    beatgrid->callback([&ctx, &args] {
        // A leading home marker is expanded before the path reaches the flow.
        const Flows::Path folder = djcore::platform::expand_home(args.text);
        run_flow(ctx, [&](Flows& f) { f.work_beatgrid(folder); });
    });

    auto* rekordbox = app.add_subcommand(
        "rekordbox",
        "Copy a folder of your music, tempo-lock and master the copies (as the settings say) and "
        "analyse grids, cues, loops and keys into a rekordbox.xml beside them. The source folder "
        "is never changed and Mixxx is not needed.");
    rekordbox->add_option("FOLDER", args.text, "The folder of music")->required();
    rekordbox->add_option("--out", args.out,
                          "Where the copies go (default: '<folder> - rekordbox' beside it)");
    rekordbox->add_option("--name", args.name,
                          "The playlist's name in rekordbox (default: the output folder's name)");
    rekordbox->add_option("--set", args.overrides,
                          "Change a setting for this run only, e.g. --set opt_master=false");
    rekordbox->callback([&ctx, &args] {
        const Flows::Path folder = djcore::platform::expand_home(args.text);
        std::optional<Flows::Path> out;
        // --out is optional; an empty value stays nullopt so the flow chooses the default output
        // folder.
        if (!args.out.empty()) out = djcore::platform::expand_home(args.out);
        run_flow(ctx, [&](Flows& f) { f.work_rekordbox(folder, out, opt(args.name)); });
    });

    auto* local = app.add_subcommand(
        "local",
        "Prepare a set from your own audio files and folders: they are copied into a new set "
        "folder and run through the same steps (no download).");
    local->add_option("PATHS", args.paths, "Folders and audio files")->required();
    // Unlike prepare, the name is required and is passed as a plain string, not an optional.
    local->add_option("--name", args.name, "Set name (the set folder's name)")->required();
    local->add_option("--stick", args.stick, "Also copy the playlist onto this USB stick");
    local->add_option("--set", args.overrides,
                      "Change a setting for this run only, e.g. --set opt_master=false");
    local->callback([&ctx, &args] {
        // Converts the typed strings into the flow's path type as they are, without home
        // expansion.
        const Flows::Paths paths(args.paths.begin(), args.paths.end());
        run_flow(ctx, [&](Flows& f) { f.work_local(paths, args.name, opt(args.stick)); });
    });
}

}  // namespace korvel::cli
