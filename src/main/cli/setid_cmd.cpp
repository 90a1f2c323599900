// korvel setid SOURCE [--fast] [--recognizer R] [--cookies] [--lines|--json]

#include <iostream>

#include "cli/cli.hpp"
#include "cli/job_console.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/setid/set_output.hpp"
#include "korvel/setid/identified_set.hpp"

namespace korvel::cli {

namespace {

// Bound by CLI11 to setid's options and to the folders of its "index" subcommand.
struct SetidArgs {
    std::string source;
    bool fast = false;
    std::string recognizer;
    bool cookies = false;
    bool lines = false;
    bool json = false;
    std::vector<std::string> folders;
};

SetidArgs& setid_args() {
    static SetidArgs args;
    return args;
}

}  // namespace

void register_setid(CLI::App& app, Context& ctx) {
    SetidArgs& args = setid_args();
    auto* setid = app.add_subcommand(
        "setid",
        "Identify the tracks of a DJ mix (a link or an audio file): the timed tracklist goes to "
        "standard output, the log to standard error.");
    // SOURCE is not marked required, because "setid index" takes none; the callback checks it
    // instead.
    setid->add_option("SOURCE", args.source, "Link to the mix, or the mix's audio file");
    setid->add_flag("--fast", args.fast, "Skip the finer second scan of unknown stretches");
    setid
        ->add_option("--recognizer", args.recognizer,
                     "shazam (online) or library (your own indexed tracks); default: the "
                     "setting setid_recognizer")
        ->check(CLI::IsMember({"shazam", "library"}));
    setid->add_flag("--cookies", args.cookies, "Fetch the link with Chrome's cookies");
    auto* lines = setid->add_flag("--lines", args.lines,
                                  "Print 'Artist - Title' lines (ready for korvel prepare)");
    // excludes(lines) makes CLI11 reject --json together with --lines.
    setid->add_flag("--json", args.json, "Print the set info and items as JSON")->excludes(lines);
    auto* index = setid->add_subcommand(
        "index",
        "Fingerprint your tracks for the offline recognizer (--recognizer library): the given "
        "folders, or one file per track of the base folder. Unchanged files are skipped.");
    index->add_option("FOLDER", args.folders, "Folders with audio files");
    index->callback([&ctx, &args] {
        Settings settings;
        Flows::Paths folders;
        for (const auto& f : args.folders) folders.push_back(djcore::platform::expand_home(f));
        // The index job writes its log to standard output, as it has no result of its own to print
        // there.
        ctx.exit_code =
            run_flow_job(settings, ctx.core, [&](Flows& f) { f.work_setid_index(folders); });
    });
    setid->callback([&ctx, &args, setid] {
        // When "index" was given, its own callback sets the exit code and this one does nothing.
        if (setid->get_subcommands().size() > 0) return;  // "korvel setid index"
        if (args.source.empty()) {
            std::cerr << "Give the link or the audio file of a mix: korvel setid SOURCE\n";
            ctx.exit_code = 2;
            return;
        }
        Settings settings;
        Flows::SetidOptions o;
        // The finer second scan is on unless --fast is given.
        o.thorough = !args.fast;
        // Without --recognizer, the stored setting setid_recognizer decides.
        o.recognizer =
            args.recognizer.empty() ? settings.text("setid_recognizer") : args.recognizer;
        o.cookies = args.cookies;
        IdentifiedSet identified;
        ctx.exit_code = run_flow_job(
            settings, ctx.core, [&](Flows& f) { f.work_setid(args.source, o, identified); }, true);
        // Nothing is printed when the job produced no result.
        if (ctx.exit_code != 0) return;
        if (args.json) {
            std::cout << identified.state().dump(2) << "\n";
        } else if (args.lines) {
            for (const auto& l : identified.lines(identified.all_rows())) std::cout << l << "\n";
        } else {
            std::cout << identified.tracklist();
        }
    });
}

}  // namespace korvel::cli
