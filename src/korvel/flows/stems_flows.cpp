// The stems, club-edit and samples flows the page starts on their own.

#include <set>

#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/stems/samples.hpp"
#include "korvel/flows/flows.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* MAKING_STEMS = "Making stems for Mixxx (.stem.mp4) — this takes a while…";

}  // namespace

// Runs the whole folder flow in a fixed order: splitter check, stems, Mixxx posting, then optional
// club edits. Any std::exception along the way ends the job through _fail with its message.
void Flows::work_stems(const Path& folder) {
    try {
        log("Folder: " + folder.string() + "\n");
        _status("Preparing the stem splitter…");
        const std::string preset = s_.text("stem_model");
        // A missing splitter is a normal ending with no result (_done(nullptr)), not a failure,
        // and it comes before any stems line is logged.
        if (!_ensure_stem_envs(preset)) {
            log("\nStem splitter not available.");
            _done(nullptr);
            return;
        }
        _status("Making stems…");
        log(MAKING_STEMS);
        core_.stems->split_dir(folder, preset, log_fn(), _prog("Making stems"));
        // The playlist name is derived from the folder alone (no override), and the club edits
        // reuse that same name, so they work on the playlist just posted.
        const std::string playlist = djcore::mixxxdb::set_playlist_name(folder, std::nullopt);
        _post_mixxx(folder, playlist);
        // Club edits run only when "opt_club" is on, and they report through the plain progress
        // callback rather than a labelled _prog one.
        if (_on("opt_club")) {
            _status("Making club edits (groove)…");
            core_.stems->make_club_dir(folder, playlist, log_fn(), job_.progress_fn());
        }
        _done(folder.string());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

// Handles the playlists one after another, and one splitter check covers them all. The job's
// result is a folder only if some playlist's tracks all sat in one folder.
void Flows::work_stems_playlists(const std::vector<std::string>& playlists) {
    try {
        _status("Preparing the stem splitter…");
        const std::string preset = s_.text("stem_model");
        if (!_ensure_stem_envs(preset)) {
            log("\nStem splitter not available.");
            _done(nullptr);
            return;
        }
        std::optional<Path> result;
        for (const auto& name : playlists) {
            log("\nPlaylist: " + name);
            const auto files = djcore::mixxxdb::playlist_audio_files(name, log_fn());
            // An empty playlist skips splitting but still reaches the club edits and the folder
            // check. With no files the folder set stays empty, so neither branch below is taken.
            if (files.empty()) {
                log("No tracks to make stems from.");
            } else {
                _status("Making stems — " + name + "…");
                log(MAKING_STEMS);
                // The callback captures name and step by value, so it forwards each point and then
                // rewrites the status. For example, playlist "Warmup" at 3 of 12 shows "Making
                // stems — Warmup (3/12)…".
                const auto step = job_.progress_fn();
                core_.stems->split_playlist(
                    name, files, preset, log_fn(), [this, name, step](int i, int t) {
                        step(i, t);
                        _status("Making stems — " + name + " (" + std::to_string(i) + "/" +
                                std::to_string(t) + ")…");
                    });
            }
            if (_on("opt_club")) {
                _status("Making club edits (groove) — " + name + "…");
                core_.stems->make_club_playlist(name, log_fn(), job_.progress_fn());
            }
            // The std::set removes duplicate parent folders. Twelve tracks from one folder give
            // size 1, so the playlist is posted to Mixxx for that folder.
            std::set<Path> folders;
            for (const auto& f : files) folders.insert(fs::absolute(f).parent_path());
            if (folders.size() == 1) {
                _post_mixxx(*folders.begin(), name);
                // Each later single-folder playlist overwrites this, so the job ends with the
                // folder of the last one.
                result = *folders.begin();
            } else if (folders.size() > 1 && _on("opt_export")) {
                log("Tracks live in several folders — export skipped (it works per set folder).");
            }
        }
        _done(result ? nlohmann::json(result->string()) : nlohmann::json(nullptr));
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::work_samples(const Path& folder, const Paths& files) {
    try {
        _status("Cutting samples from stems…");
        log("Cutting samples (guitar/piano riffs, vocal phrases, shouts; with a quality "
            "check)…");
        const auto progress = _prog("Cutting samples");
        int made = 0;
        Path samples;
        if (!files.empty()) {
            log(std::to_string(files.size()) + " selected track(s)\n");
            made = djcore::stems::make_samples_selection(files, std::nullopt, log_fn(), progress);
            // The samples folder sits two levels above the first selected file: "/a/b/c.mp4" gives
            // "/a/samples".
            samples = files.front().parent_path().parent_path() / "samples";
        } else {
            log("Folder: " + folder.string() + "\n");
            made = djcore::stems::make_samples_dir(folder, std::nullopt, log_fn(), progress);
            samples = folder / "samples";
        }
        // A run that made no sample ends with a null result even when the samples folder exists.
        _done(made > 0 ? nlohmann::json(samples.string()) : nlohmann::json(nullptr));
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

}  // namespace korvel
