// Adding the originals the finder found as a set of their own, and marking in the comments who
// samples which.

#include <fmt/format.h>

#include "djcore/analyze/energy.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/download/download.hpp"
#include "djcore/mixxxdb/comments.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/tags/comments.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/unreadable.hpp"
#include "korvel/flows/flows.hpp"
#include "korvel/flows/origins_sidecar.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// Holds the parsed entries plus whether saving back is allowed. `writable` is false only when an
// unreadable file could not be renamed, so `_annotate_downloaded` then leaves that file untouched.
struct StoredOrigins {
    OriginsSidecar entries;
    bool writable = true;  // false: an unreadable list is still in the way
};

// The sidecar as stored (empty when missing). An unreadable one is moved aside first, so
// writing the merged list never destroys the earlier additions it may still hold.
StoredOrigins read_origins(const fs::path& file, const djcore::LogFn& log) {
    // A missing sidecar yields an empty list that may be written, so the first addition simply
    // creates the file.
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    try {
        // `parse_origins` gives nothing for text that is not an object of entries, and a failed
        // read throws. Both cases fall through to the move-aside below; only a parsed list returns
        // here, with `writable` true.
        if (auto read = parse_origins(djcore::read_file(file))) return {*read};
    } catch (const std::exception&) {
        // Unreadable as well; handled below.
    }
    // The name is chosen next to the sidecar with `fs::exists` as the test for a taken name, so an
    // earlier kept copy counts as taken.
    const fs::path bad = djcore::tools::distinct_path(
        file.parent_path() / ORIGINS_SIDECAR_BAD, [](const fs::path& p) { return fs::exists(p); });
    // The error_code overload reports a failed rename through `ec` instead of throwing.
    fs::rename(file, bad, ec);
    if (ec) {
        log(
            fmt::format("The list of originals ({}) cannot be read or moved aside ({}) — it is "
                        "left as it is; move it away to start a new one.",
                        file.string(), ec.message()));
        // The merge then starts from nothing and is never saved, so the unreadable file stays the
        // only copy of the earlier additions.
        return {{}, false};
    }
    log(fmt::format("The list of originals could not be read — kept as {} and started anew.",
                    bad.filename().string()));
    // `writable` defaults to true, so the fresh list is saved under the old name.
    return {};
}

}  // namespace

void Flows::work_add_originals(const std::vector<OriginalChoice>& originals,
                               const std::optional<std::string>& playlist,
                               const CommentBlocks& blocks) {
    // Any exception ends the job through `_fail`. Steps already finished, such as comments written
    // on the user's tracks, stay done.
    try {
        // The blocks are written before the ticked list is checked, so an empty selection still
        // annotates the user's tracks.
        if (!blocks.empty()) {
            _status("Writing samples as comments on your tracks…");
            log("Writing samples as comments on your own tracks…");
            for (const auto& [path, block] : blocks)
                djcore::mixxxdb::write_sample_metadata(path, block, std::nullopt, log_fn());
        }
        if (originals.empty()) {
            log("No originals ticked to add.");
            _done(nullptr);
            return;
        }

        // An empty playlist name falls back to "originals", the same name `_set_folder` uses when
        // the given one cannot make a folder.
        std::string name = djcore::mixxxdb::set_playlist_name(std::nullopt, playlist);
        if (name.empty()) name = "originals";
        const auto [folder, folder_name, renamed] = _set_folder(name, "originals");
        // When the name was replaced, the playlist takes the folder's name, so folder and Mixxx
        // playlist stay alike.
        if (renamed) name = folder_name;
        fs::create_directories(folder);
        std::vector<djcore::input::TrackRequest> requests;
        // There is one search request per original, so `n` equals the number of ticked originals.
        for (const auto& o : originals)
            requests.push_back(djcore::input::TrackRequest::search(o.artist, o.title));
        const std::size_t n = requests.size();
        log(fmt::format("\nFolder: {}\n{} originals → playlist '{}'.\n", folder.string(), n, name));

        // Originals are always fetched as mp3 at 320K, whatever the quality setting says.
        djcore::download::DownloadOptions opts{"mp3", "320K", s_.cookies(), core_.deezer.get()};
        opts.search_deezer_first =
            _deezer_first("Source: Deezer (FLAC), YouTube as fallback.\n", false);
        _status(fmt::format("Downloading (0/{})…", n));
        const auto summary =
            djcore::download::download_all(requests, folder, opts, log_fn(), _prog("Downloading"));
        log(fmt::format("\nDownloaded: {} | already there: {} | failed: {}", summary.ok,
                        summary.skip, summary.fail));
        // Broken downloads are set aside before the emptiness check, so a folder holding only
        // unreadable files counts as nothing downloaded. Their count is reported at the very end.
        const auto unreadable = djcore::tools::set_aside_unreadable(folder, log_fn());
        if (djcore::tools::_audio_files(folder).empty()) {
            log("\nNothing was downloaded — see the failures above.");
            _done(nullptr);
            return;
        }

        _status("Analyzing BPM / key…");
        // Loudness is fixed to WithoutPeak here rather than taken from `_source_loudness()`; only
        // the key options come from the settings.
        djcore::analyze::analyze_tags(folder, true, true, log_fn(), _prog("Analyzing"),
                                      djcore::analyze::SourceLoudness::WithoutPeak, _key_options());
        djcore::analyze::prefix_names(folder, true, log_fn());
        _status("Measuring energy for the set order…");
        djcore::analyze::EnergyOrderOptions order;
        order.set_name = name;
        djcore::analyze::energy_order(folder, order, log_fn(), _prog("Measuring energy"));

        _status("Adding the playlist to Mixxx…");
        std::optional<std::string> made;
        // A failed Mixxx import is only logged. `made` then stays empty, which skips beatgrids,
        // club edits and export below, but not stems.
        try {
            made = djcore::mixxxdb::add_to_mixxx(folder, name, log_fn());
        } catch (const std::exception& e) {
            log(std::string("Mixxx playlist skipped: ") + e.what());
        }

        // No wait for Mixxx: the grid writes skip by themselves while it runs.
        if (made && core_.grid && core_.grid->ensure_env(log_fn())) {
            _status("Analyzing beatgrids…");
            core_.grid->write_beatgrids(*made, log_fn(), _prog("Analyzing beatgrids"));
            _status("Generating hotcues + loops…");
            core_.grid->write_cues(*made, s_.loop_mode(), log_fn(),
                                   _prog("Generating hotcues + loops"));
        } else {
            log("Beatgrid/cues skipped (analyzer not available or no playlist).");
        }

        _status("Making stems…");
        const std::string preset = s_.text("stem_model");
        // When the stem environments are missing, stems and club edits are skipped. Without stems,
        // `_annotate_downloaded` finds no stem file to tag.
        const bool stems = _ensure_stem_envs(preset);
        if (stems) {
            core_.stems->split_dir(folder, preset, log_fn(), _prog("Making stems"));
        } else {
            log("Stems skipped (stem splitter not available).");
        }
        if (_on("opt_club") && made && stems) {
            _status("Making club edits (groove)…");
            // This step reports through the job's own progress function rather than a labelled
            // `_prog`.
            core_.stems->make_club_dir(folder, *made, log_fn(), job_.progress_fn());
        }

        if (made) {
            _status("Exporting (rekordbox + Serato)…");
            if (!core_.dj_export) {
                log("Export skipped: the rekordbox / Traktor / Serato export is not available in "
                    "this build.");
            } else {
                try {
                    core_.dj_export->export_playlist(*made, folder, log_fn());
                } catch (const std::exception& e) {
                    log(std::string("Export skipped: ") + e.what());
                }
            }
        }

        _status("Writing sample origins as comments…");
        // This runs after stems are split so that each original's stem file, when present, gets
        // the same block as the track.
        _annotate_downloaded(folder, originals);
        _report_left_out(unreadable.size());
        _done(folder.string());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::_annotate_downloaded(const Path& folder, const std::vector<OriginalChoice>& originals) {
    const fs::path file = folder / ORIGINS_SIDECAR;
    // When `writable` is false, the merged list lives only in memory for this call.
    auto [sidecar, writable] = read_origins(file, log_fn());
    merge_origins(sidecar, originals);
    if (writable) {
        try {
            // Writing atomically means a failed save never leaves a half-written sidecar for the
            // next read to set aside.
            djcore::write_file_atomic(file, format_origins(sidecar));
        } catch (const std::exception& e) {
            // The comments below still go out; only the memory for later additions is missing.
            log(fmt::format("The list of originals could not be saved: {}", e.what()));
        }
    }

    // The whole sidecar is walked, not just this call's originals, so the comments of earlier
    // originals are rewritten with the names from every addition.
    for (const auto& [key, entry] : sidecar) {
        // The file is found by its sanitised "artist - title" name. An original whose download
        // failed has none and is skipped.
        const auto target = djcore::tools::audio_file_containing(
            folder, djcore::tools::_safe(entry.artist + " - " + entry.title));
        if (!target) continue;
        const std::string block = djcore::tags::originals_block(entry.sampled_in);
        djcore::mixxxdb::write_sample_metadata(*target, block, "original", log_fn());
        const fs::path stem = djcore::tags::_stem_file_for(*target, folder / "stems");
        std::error_code ec;
        // The stem's path is derived from the track, and it is tagged only when that file exists.
        if (fs::exists(stem, ec))
            djcore::mixxxdb::write_sample_metadata(stem, block, "original", log_fn());
    }
}

}  // namespace korvel
