/*
 * Runs the shared per-track loop of the Mixxx commands. The arguments, the library and, for a
 * write, a closed Mixxx are all checked before anything is read. The selected rows are then
 * fetched in one read, and one backup is taken before any write. Each row is announced as "[n]
 * file name" and handed to the caller's function, and the loop goes on after each printed failure
 * to give one exit status.
 */
#include "grid/mixxx_tracks.hpp"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/recent_backup.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using namespace djcore::mixxxdb;

namespace {

// The chain runs a grid and a cue command per track; one backup covers such a run.
constexpr std::chrono::minutes BACKUP_REUSE{10};

}  // namespace

void say(const std::string& line) {
    std::cout << line << std::endl;
}

int for_each_mixxx_track(const MixxxArgs& args, const TrackFn& per_track) {
    const auto& sel = args.selection;
    // Either selection is enough; when both are given, the playlist wins below.
    if (!sel.playlist && !sel.query) {
        say("Give --playlist NAME or --query PATH.");
        return EXIT_CANNOT_START;
    }
    if (args.range.low >= args.range.high) {
        say("--bpm-range: the first number must be below the second (for example 70 140).");
        return EXIT_CANNOT_START;
    }
    if (!mixxx_db_exists()) {
        say("Mixxx library not found (" + mixxx_db_path().string() +
            "). Start Mixxx once so it creates its library, then run this again.");
        return EXIT_CANNOT_START;
    }
    // A read-only run may go on while Mixxx is open; only a write needs it closed.
    if (args.write && _mixxx_running()) {
        say("Mixxx is running. Close Mixxx and run this again (otherwise the Mixxx database "
            "cannot be written).");
        return EXIT_CANNOT_START;
    }
    const auto rows = with_mixxx_read([&](djcore::sqlite::Connection& db) {
        return sel.playlist ? playlist_grid_rows(db, *sel.playlist)
                            : std::optional(query_grid_rows(db, *sel.query));
    });
    // Only the playlist branch can give no rows at all, so *sel.playlist is set here.
    if (!rows) {
        say("Mixxx playlist '" + *sel.playlist + "' not found.");
        return EXIT_CANNOT_START;
    }
    if (rows->empty()) {
        say(sel.playlist ? "Mixxx playlist '" + *sel.playlist + "' is empty."
                         : "No track in the Mixxx library matches '" + *sel.query + "'.");
        // An empty playlist is not an error, but a query matching nothing counts as a failure.
        return sel.playlist ? EXIT_DONE : EXIT_SOME_FAILED;
    }
    if (args.write) backup_unless_recent([](const std::string& l) { say(l); }, BACKUP_REUSE);
    bool failed = false;
    int n = 0;
    for (const GridRow& row : *rows) {
        say("[" + std::to_string(++n) + "] " + fs::path(row.location).filename().string());
        std::error_code ec;
        if (!fs::is_regular_file(row.location, ec)) {
            say("    file not found: " + row.location);
            failed = true;
            continue;
        }
        try {
            // Kept and Done both count as success, and a thrown exception fails only this track.
            failed |= per_track(row) == TrackOutcome::Failed;
        } catch (const std::exception& e) {
            say(std::string("    failed: ") + e.what());
            failed = true;
        }
    }
    return failed ? EXIT_SOME_FAILED : EXIT_DONE;
}

}  // namespace korvel_grid
