// korvel_grid: beat grids with the "1" on the downbeat, hot cues and loops at phrase changes,
// written into Mixxx's library or into an analysis file for the exports.

#include <CLI/CLI.hpp>
#include <iostream>
#include <vector>

#include "grid/commands.hpp"

using namespace korvel_grid;

namespace {

// The option takes exactly two positive numbers. When it is not given the vector stays empty and
// range_of returns the default BpmRange.
void add_range(CLI::App* cmd, std::vector<int>& range) {
    cmd->add_option("--bpm-range", range, "Tempo range LOW HIGH, both included (default 70 140)")
        ->expected(2)
        ->check(CLI::PositiveNumber);
}

// Keeps the raw texts together with their options. selection() asks count() whether an option was
// given, so an empty text that was given still selects, and an option not given stays nullopt.
// add_selection must have set both pointers first.
struct SelectionText {
    std::string playlist, query;
    CLI::Option* playlist_opt = nullptr;
    CLI::Option* query_opt = nullptr;

    MixxxSelection selection() const {
        MixxxSelection s;
        if (playlist_opt->count() > 0) s.playlist = playlist;
        if (query_opt->count() > 0) s.query = query;
        return s;
    }
};

void add_selection(CLI::App* cmd, SelectionText& s) {
    s.playlist_opt = cmd->add_option("--playlist", s.playlist, "The Mixxx playlist's tracks");
    s.query_opt = cmd->add_option("--query", s.query,
                                  "Tracks whose location holds this text (an exact path wins)");
    // Giving both options is a parse error; giving neither is allowed here.
    s.playlist_opt->excludes(s.query_opt);
}

// Any size other than two gives the default range.
djcore::gridan::BpmRange range_of(const std::vector<int>& r) {
    if (r.size() != 2) return {};
    return {static_cast<double>(r[0]), static_cast<double>(r[1])};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Beat grids, hot cues and loops from the audio, for Mixxx and the exports."};
    // Exactly one subcommand must be given; that is why the rekordbox run below can be the
    // fall-through.
    app.require_subcommand(1);

    MixxxArgs mixxx;
    std::vector<int> mixxx_range;
    auto* m = app.add_subcommand("mixxx", "Write beat grids into the Mixxx library");
    SelectionText mixxx_selection;
    add_selection(m, mixxx_selection);
    add_range(m, mixxx_range);
    m->add_flag("--write", mixxx.write, "Write the grids (without it only the analysis is shown)");

    CuesArgs cues;
    std::vector<int> cues_range;
    // The default comes from this string, which is turned into the loop mode after parsing.
    std::string loop_mode = "types";
    auto* c = app.add_subcommand("cues", "Write 4 hot cues and 4 loops into the Mixxx library");
    SelectionText cues_selection;
    add_selection(c, cues_selection);
    add_range(c, cues_range);
    c->add_option("--loop-mode", loop_mode, "best or types (default types)")
        ->check(CLI::IsMember({"best", "types"}));
    c->add_flag("--write", cues.mixxx.write, "Write the cues (without it only the plan is shown)");
    c->add_flag("--use-mixxx-grid", cues.use_mixxx_grid, "Place the cues on the grid in Mixxx");

    RekordboxArgs rb;
    std::vector<int> rb_range;
    std::string rb_loop_mode = "best";
    auto* r = app.add_subcommand("rekordbox", "Analyse a folder into a file for the exports");
    r->add_option("--dir", rb.dir, "Folder of audio files")->required();
    r->add_option("--out", rb.out, "The analysis file to write (JSON)")->required();
    add_range(r, rb_range);
    r->add_option("--n-hotcues", rb.n_hotcues, "Hot cues per track (default 4)")
        ->check(CLI::Range(0, 8));
    r->add_option("--n-loops", rb.n_loops, "Loops per track (default 4)")->check(CLI::Range(0, 8));
    r->add_option("--loop-mode", rb_loop_mode, "best")->check(CLI::IsMember({"best"}));

    WarpArgs warp;
    std::vector<int> warp_range;
    auto* w = app.add_subcommand("warp", "Measure a file's tempo drift (and warp it straight)");
    auto* dry = w->add_flag("--dry-run", warp.dry_run, "Only print the drift guard's verdict");
    auto* inplace = w->add_flag("--inplace", warp.inplace, "Replace the file by the warped audio");
    w->add_flag("--keep-format", warp.keep_format, "Keep the source format instead of FLAC")
        ->needs(inplace);
    auto* stems = w->add_option("--stems-out", warp.stems_out, "Warp a stem file's streams here");
    // --dry-run, --inplace and --stems-out exclude each other in every pair.
    dry->excludes(inplace)->excludes(stems);
    inplace->excludes(stems);
    add_range(w, warp_range);
    w->add_option("FILE", warp.file, "The audio file")->required();

    LookaheadArgs ahead;
    std::vector<int> ahead_range;
    auto* la = app.add_subcommand("lookahead",
                                  "Analyse files ahead of the grid and cue runs (writes nothing)");
    la->add_option("FILE", ahead.files, "Audio files as Mixxx stores their locations")->required();
    add_range(la, ahead_range);
    // Values outside 1 to 64 are rejected during parsing.
    la->add_option("--jobs", ahead.jobs, "Files analysed at once (default 1)")
        ->check(CLI::Range(1, 64));

    // A help request returns CLI11's own exit code; every other parse error is printed and gives
    // 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return EXIT_CANNOT_START;
    }
    try {
        // The parsed subcommand is found by testing each in turn. The selection and range are
        // built only now, after parsing has filled the raw texts.
        if (m->parsed()) {
            mixxx.selection = mixxx_selection.selection();
            mixxx.range = range_of(mixxx_range);
            return run_mixxx(mixxx);
        }
        if (c->parsed()) {
            cues.mixxx.selection = cues_selection.selection();
            cues.mixxx.range = range_of(cues_range);
            cues.loop_mode = loop_mode == "best" ? djcore::beats::LoopMode::Best
                                                 : djcore::beats::LoopMode::Types;
            return run_cues(cues);
        }
        if (la->parsed()) {
            ahead.range = range_of(ahead_range);
            return run_lookahead(ahead);
        }
        if (w->parsed()) {
            // Without one of the three modes the warp command does not start and exits 2.
            if (!warp.dry_run && !warp.inplace && warp.stems_out.empty()) {
                say("warp: give --dry-run, --inplace or --stems-out FOLDER.");
                return EXIT_CANNOT_START;
            }
            warp.range = range_of(warp_range);
            return run_warp(warp);
        }
        rb.range = range_of(rb_range);
        return run_rekordbox(rb);
    } catch (const std::exception& e) {
        std::cout << "Stopped: " << e.what() << std::endl;
        return EXIT_SOME_FAILED;
    }
}
