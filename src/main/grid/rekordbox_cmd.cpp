// "rekordbox": a folder's tracks analysed without Mixxx into one JSON file the exports read.

#include <nlohmann/json.hpp>

#include <filesystem>

#include "djcore/analyze/key_detect.hpp"
#include "djcore/beats/cues.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/gridan/analyzer.hpp"
#include "djcore/gridan/cue_plan.hpp"
#include "djcore/gridan/decode.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/probes.hpp"
#include "grid/commands.hpp"
#include "grid/track_grid.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using namespace djcore;
using nlohmann::json;

namespace {

// Times are rounded half to even at 4 decimals, so 1.23456 s becomes 1.2346.
json cue_json(const gridan::PlannedCue& c) {
    return {{"pos_sec", round_half_even(c.pos_sec, 4)},
            {"len_sec", round_half_even(c.len_sec, 4)},
            {"kind", c.kind == gridan::CueKind::Loop ? "loop" : "cue"},
            {"slot", c.slot},
            {"color", c.color},
            {"label", c.label}};
}

}  // namespace

// Each file is decoded once, and the same samples feed both the grid analysis and the key
// detection. The JSON is built in memory and written only after the last file, so nothing is
// written if the loop throws.
int run_rekordbox(const RekordboxArgs& args) {
    if (!fs::is_directory(args.dir)) {
        say("Folder not found: " + args.dir);
        return EXIT_CANNOT_START;
    }
    // The range is checked before any decoding, so a bad range costs no work.
    if (args.range.low >= args.range.high) {
        say("--bpm-range: the first number must be below the second (for example 70 140).");
        return EXIT_CANNOT_START;
    }
    json tracks = json::array();
    bool failed = false;
    int n = 0;
    for (const fs::path& file : tools::_audio_files(args.dir)) {
        say("[" + std::to_string(++n) + "] " + file.filename().string());
        const auto samples = gridan::decode_track(file);
        if (!samples) {
            // Left out: an entry without audio behind it would mislead the export.
            say("    left out: cannot be decoded (not an audio file, or damaged)");
            failed = true;
            continue;
        }
        const auto a = gridan::analyze_samples(*samples, args.range);
        report(a);
        const auto key = analyze::key_from_samples(*samples);
        // Missing values get fixed fallbacks instead of being left out: bpm and first_beat_sec are
        // 0 without a grid, samplerate is 44100 when the file's own rate cannot be read, and
        // key_camelot is empty when no key was found.
        json t = {{"location", fs::absolute(file).lexically_normal().string()},
                  {"bpm", a.grid ? round_half_even(a.grid->bpm, 4) : 0.0},
                  {"samplerate", tools::_native_rate(file).value_or(44100)},
                  {"duration_sec", round_half_even(a.duration_sec, 3)},
                  {"key_camelot", key.camelot.value_or("")},
                  {"first_beat_sec", a.grid ? round_half_even(a.grid->first_beat_sec, 4) : 0.0},
                  {"cues", json::array()}};
        // A beatless track is still listed (bpm 0) so the export knows it was looked at.
        if (a.grid) {
            // Cues are planned only on a found grid, with the best loop mode and the requested
            // counts of hot cues and loops.
            for (const auto& c : gridan::plan_cues(*a.grid, a.duration_sec, beats::LoopMode::Best,
                                                   args.n_hotcues, args.n_loops)) {
                t["cues"].push_back(cue_json(c));
            }
        }
        tracks.push_back(std::move(t));
    }
    // Undecodable files are missing from the list, but the file is still written and the status
    // below reports the failure.
    write_file_atomic(args.out, json{{"tracks", tracks}}.dump(2) + "\n");
    say("Analysis written: " + args.out + " (" + std::to_string(tracks.size()) + " tracks)");
    return failed ? EXIT_SOME_FAILED : EXIT_DONE;
}

}  // namespace korvel_grid
