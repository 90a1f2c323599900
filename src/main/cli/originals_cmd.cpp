// korvel originals FOLDER [--top N] [--json] [--add [--playlist NAME] [--annotate]]

#include <iostream>

#include "cli/cli.hpp"
#include "cli/job_console.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/samples_source/samples_source.hpp"
#include "djcore/tools/files.hpp"
#include "korvel/samplefinder/originals_addition.hpp"
#include "korvel/samplefinder/track_entry.hpp"
#include "korvel/samplefinder/track_meta.hpp"

namespace korvel::cli {

namespace {

namespace fs = std::filesystem;

// Bound by CLI11 to the originals options; `top` is the number of records fetched per track.
struct OriginalsArgs {
    std::string folder;
    int top = 5;
    bool json = false;
    bool add = false;
    std::string playlist;
    bool annotate = false;
};

// Static storage, so the option bindings outlive register_originals.
OriginalsArgs& originals_args() {
    static OriginalsArgs args;
    return args;
}

// Prints the track's label, then one indented line per record: direction, kind, "Artist – Title"
// (only the title when the artist is empty), the year in parentheses when known, and the link.
void print_entry(const TrackEntry& entry) {
    std::cout << entry.label << "\n";
    if (entry.samples.empty()) std::cout << "  (nothing found)\n";
    for (const auto& s : entry.samples) {
        std::cout << "  " << (s.original ? "original  " : "sampled by") << "  " << s.kind << "  "
                  << (s.artist.empty() ? s.title : s.artist + " \u2013 " + s.title)
                  << (s.year.empty() ? "" : " (" + s.year + ")") << "  " << s.url << "\n";
    }
}

}  // namespace

void register_originals(CLI::App& app, Context& ctx) {
    OriginalsArgs& args = originals_args();
    auto* cmd = app.add_subcommand(
        "originals",
        "List the recordings each track of a set folder samples or interpolates (originals "
        "first), and the tracks that sample it, from Genius and MusicBrainz.");
    cmd->add_option("FOLDER", args.folder, "Set folder")->required();
    // PositiveNumber rejects 0 and negative counts at parse time.
    cmd->add_option("--top", args.top, "How many per track (default 5)")
        ->check(CLI::PositiveNumber);
    cmd->add_flag("--json", args.json, "Print the tracks and their records as JSON");
    auto* add = cmd->add_flag("--add", args.add,
                              "Then download every original found as a set of its own and run "
                              "the full chain on it (like ticking them all in the window)");
    // With needs(add), CLI11 refuses --playlist or --annotate unless --add is also given.
    cmd->add_option("--playlist", args.playlist,
                    "The added set's name and Mixxx playlist (default: originals)")
        ->needs(add);
    cmd->add_flag("--annotate", args.annotate, "Also write each track's samples into its comment")
        ->needs(add);
    cmd->callback([&ctx, &args] {
        const fs::path folder = djcore::platform::expand_home(args.folder);
        const auto files = djcore::tools::_audio_files(folder);
        if (files.empty()) {
            std::cerr << "No audio files in this folder: " << folder.string()
                      << " — give a set folder with audio files.\n";
            ctx.exit_code = 1;
            return;
        }
        // Progress notes from the lookups go to standard error, keeping standard output for the
        // listing or the JSON.
        const auto to_stderr = [](const std::string& line) { std::cerr << line << "\n"; };
        nlohmann::json tracks = nlohmann::json::array();
        std::vector<TrackEntry> entries;
        for (const auto& file : files) {
            const TrackMeta meta = track_meta(file);
            std::vector<djcore::samples_source::SampleRecord> records;
            // A file without a title tag gets no lookup; its entry has no records and prints
            // "(nothing found)".
            if (!meta.title.empty()) {
                records = djcore::samples_source::find_samples(meta.artist, meta.title, args.top,
                                                               to_stderr);
            }
            const TrackEntry entry = make_track_entry(file, track_label(meta, file), records);
            // In JSON mode nothing is printed per track; the whole array is written once after the
            // loop.
            if (args.json) {
                tracks.push_back(track_entry_json(entry));
            } else {
                print_entry(entry);
            }
            // Entries are kept in both modes, since --add builds on them.
            entries.push_back(entry);
        }
        if (args.json) std::cout << tracks.dump(2) << "\n" << std::flush;
        if (!args.add) return;

        const OriginalsAddition addition = build_addition(
            entries, [](const SampleEntry& s) { return s.original; }, args.playlist, args.annotate);
        if (addition.originals.empty()) {
            std::cerr << "No originals were found in this folder — nothing to add.\n";
            ctx.exit_code = 1;
            return;
        }
        // The added set runs with the stored settings as they are; this command takes no --set
        // overrides.
        Settings settings;
        // With --json the log goes to standard error, so standard output stays one JSON text.
        ctx.exit_code = run_flow_job(
            settings, ctx.core,
            [&](Flows& f) {
                f.work_add_originals(addition.originals, addition.playlist, addition.blocks);
            },
            args.json);
    });
}

}  // namespace korvel::cli
