/*
 * Runs the job flows: download a set from a link, prepare local files, master a folder, write
 * grids, build a rekordbox folder, or export playlists to a Pioneer stick. Each public work_
 * method wraps its steps in try/catch, so an exception ends the job through _fail, which logs the
 * error and calls _done with null. Settings flags named opt_* choose the steps. work and
 * work_local share _chain, which runs covers, tempo-lock, BPM and key, name prefixes, energy
 * order, mastering, energy ratings, ReplayGain and the Mixxx playlist. _chain then calls
 * _per_track for grids, cues, stems, club edits and export, and finally runs the optional USB
 * export. Steps that need a component (grid analyzer, stem splitter, Deezer, USB, DJ export) are
 * null-checked and skipped with a log line.
 */
#include "korvel/flows/flows.hpp"

#include <fmt/format.h>

#include <ctime>
#include <thread>

#include "djcore/analyze/analyze_tags.hpp"
#include "djcore/analyze/covers.hpp"
#include "djcore/analyze/decode.hpp"
#include "djcore/analyze/energy.hpp"
#include "djcore/analyze/loudness.hpp"
#include "djcore/common/clock.hpp"
#include "djcore/dj_export/export.hpp"
#include "djcore/download/download.hpp"
#include "djcore/download/library_index.hpp"
#include "djcore/download/qc.hpp"
#include "djcore/enrich/folder_enrichment.hpp"
#include "djcore/enrich/local_set.hpp"
#include "djcore/input/resolve.hpp"
#include "djcore/mastering/master_dir.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/unreadable.hpp"

namespace korvel {

namespace fs = std::filesystem;

// The name is "Set " followed by the local date as year-month-day.
std::string dated_set_name() {
    return "Set " + djcore::local_time_text("%Y-%m-%d");
}

Flows::Flows(JobRunner& job, Settings& settings, const Core& core)
    : job_(job), s_(settings), core_(core) {}

void Flows::log(const std::string& message) {
    job_.log(message);
}
void Flows::_status(const std::string& text) {
    job_.status(text);
}
// Returns the job's progress callback for one labelled step.
djcore::ProgressFn Flows::_prog(const std::string& label) {
    return job_.step_progress(label);
}
void Flows::_done(const nlohmann::json& result) {
    job_.done(result);
}
djcore::LogFn Flows::log_fn() {
    // The callback captures this, so it must not outlive the Flows object.
    return [this](const std::string& m) { log(m); };
}

void Flows::_fail(const std::string& error) {
    log("\nError: " + error);
    _done(nullptr);
}

bool Flows::_on(const std::string& key) const {
    return s_.flag(key);
}

// Nothing is logged when no file was set aside.
void Flows::_report_left_out(std::size_t unreadable) {
    if (unreadable == 0) return;
    log(
        fmt::format("\n{} file(s) could not be read as audio and were left out of the set — they "
                    "are in the \"{}\" folder.",
                    unreadable, djcore::tools::NOT_AUDIO_DIR));
}

// Returns true only when the source setting is "deezer", a token exists and the Deezer environment
// is ready. Each failure after the first check logs the YouTube fallback. announce_preparing only
// controls the status line.
bool Flows::_deezer_first(const std::string& ready_line, bool announce_preparing) {
    if (s_.text("source") != "deezer") return false;
    if (!core_.deezer || !core_.deezer->arl_present()) {
        log("No Deezer token → everything via YouTube.");
        return false;
    }
    if (announce_preparing) _status("Preparing Deezer…");
    if (!core_.deezer->ensure_env(log_fn())) {
        log("Deezer not available → everything via YouTube.");
        return false;
    }
    log(ready_line);
    return true;
}

// Any key_detector value other than "classic" gives Harmonic. Open Key notation is used only for
// exactly "openkey".
djcore::analyze::KeyOptions Flows::_key_options() const {
    djcore::analyze::KeyOptions keys;
    keys.detector = s_.text("key_detector") == "classic" ? djcore::analyze::KeyDetector::Classic
                                                         : djcore::analyze::KeyDetector::Harmonic;
    keys.open_key = s_.text("key_notation") == "openkey";
    return keys;
}

// Traced cases: mastering off with ReplayGain on gives WithPeak. Mastering on with harm and BPM on
// gives WithoutPeak. Mastering on with only energy on gives Unused.
djcore::analyze::SourceLoudness Flows::_source_loudness() const {
    // The set order and (without mastering) the ratings read the source's loudness; only
    // ReplayGain on the source reads its true peak.
    using djcore::analyze::SourceLoudness;
    const bool unmastered = !_on("opt_master");
    if (unmastered && _on("opt_replaygain")) return SourceLoudness::WithPeak;
    if ((_on("opt_harm") && _on("opt_bpm")) || (unmastered && _on("opt_energy")))
        return SourceLoudness::WithoutPeak;
    return SourceLoudness::Unused;
}

// Returns an empty function unless a grid analyzer exists and analyses at djcore::analyze::SR.
// Tempo-lock takes priority: when it is on and available, the decoded audio goes to assess_ahead.
Flows::SourceAudioTaker Flows::_grid_source_taker() const {
    // The grid analyzer reads the check's decode only when that is its own kind of audio.
    GridAnalyzer* grid = core_.grid.get();
    if (!grid || grid->analysis_rate() != djcore::analyze::SR) return {};
    if (_on("opt_warp") && grid->warp_available()) {
        return [grid](const Path& file, const std::vector<float>& mono) {
            grid->assess_ahead(file, mono);
        };
    }
    // Unmastered, the grid step analyses these very files.
    if ((_on("opt_beatgrid") || _on("opt_cues")) && !_on("opt_master")) {
        return [grid](const Path& file, const std::vector<float>& mono) {
            grid->remember_audio(file, mono);
        };
    }
    return {};
}

std::vector<std::string> Flows::_set_aside_unreadable(const Path& folder) {
    djcore::tools::AudioCheck check;
    // The check is built only when BPM or key is wanted. Otherwise set_aside_unreadable receives
    // an empty AudioCheck.
    if (_on("opt_bpm") || _on("opt_key")) {
        // The flags, loudness mode, key options and taker are captured by value when the check is
        // built.
        check = [bpm = _on("opt_bpm"), key = _on("opt_key"), loudness = _source_loudness(),
                 keys = _key_options(), take = _grid_source_taker()](const Path& file) {
            djcore::analyze::WholeTrackFn whole_track;
            // whole_track refers to file and take by reference, so it is valid only during this
            // analyze_ahead call. It stays empty when there is no taker.
            if (take) whole_track = [&](const std::vector<float>& mono) { take(file, mono); };
            return djcore::analyze::analyze_ahead(file, bpm, key, loudness, keys, whole_track);
        };
    }
    return djcore::tools::set_aside_unreadable(folder, log_fn(), check);
}

// Throws when base_dir is not absolute, which includes an empty setting. A set name that cannot be
// a folder name is logged and flagged as renamed, so callers drop it.
Flows::SetFolder Flows::_set_folder(const std::optional<std::string>& set_name,
                                    const std::string& fallback) {
    const fs::path base = s_.text("base_dir");
    if (!base.is_absolute()) {
        throw std::runtime_error("The sets folder \"" + base.string() +
                                 "\" is not a full folder path — choose one in Settings.");
    }
    SetFolder out;
    if (set_name) {
        if (auto name = djcore::tools::set_folder_name(*set_name)) {
            out.name = *name;
        } else {
            log(fmt::format("The set name \"{}\" cannot be a folder name — using \"{}\".",
                            *set_name, fallback));
            out.renamed = true;
        }
    }
    // The name is still empty when no set name was given or it was rejected. The fallback is
    // validated too, and "Set" is used if the fallback also fails.
    if (out.name.empty()) out.name = djcore::tools::set_folder_name(fallback).value_or("Set");
    out.path = base / out.name;
    return out;
}

// ---------------------------------------------------------------------------------------------

void Flows::work(const std::string& text, const std::optional<std::string>& given_name,
                 const std::optional<std::string>& stick) {
    try {
        _status("Reading the track list…");
        auto resolved = djcore::input::resolve_inputs(text, log_fn());
        std::optional<std::string> set_name = resolved.set_name;
        // A non-empty name given by the caller overrides the one resolved from the input.
        if (given_name && !given_name->empty()) set_name = given_name;
        if (resolved.requests.empty()) {
            log("No tracks found. Check the link.");
            _done(nullptr);
            return;
        }
        if (resolved.warning) log("NOTE: " + *resolved.warning);

        const auto [folder, folder_name, renamed] =
            _set_folder(set_name, "download-" + djcore::local_time_text("%Y%m%d-%H%M"));
        // The rejected name is dropped, so _chain names the playlist after the folder.
        if (renamed) set_name.reset();
        fs::create_directories(folder);
        auto requests = resolved.requests;
        log(fmt::format("\nFolder: {}\n{} tracks.\n", folder.string(), requests.size()));

        Paths duplicates;
        if (_on("opt_dedup")) {
            const auto index = djcore::download::existing_track_index(s_.text("base_dir"), folder);
            auto split = djcore::download::filter_known(requests, index, log_fn());
            requests = split.to_download;
            // Only the library paths of already-known tracks are kept. They travel into _chain as
            // extra files for the energy order, the Mixxx playlist and stem linking.
            for (const auto& [r, path] : split.duplicates) duplicates.push_back(path);
            // The flow continues with zero downloads, so the playlist is rebuilt from the
            // duplicates alone.
            if (requests.empty()) {
                log("Every track is already in your library — no downloads, only the Mixxx "
                    "playlist is (re)built.");
            }
        }

        const auto [fmt_name, bitrate] = s_.quality();
        djcore::download::DownloadOptions opts{fmt_name, bitrate, s_.cookies(), core_.deezer.get()};
        opts.search_deezer_first =
            _deezer_first("Source: Deezer (FLAC lossless), YouTube as fallback.\n", true);

        _status(fmt::format("Downloading (0/{})…", requests.size()));
        const auto summary =
            djcore::download::download_all(requests, folder, opts, log_fn(), _prog("Downloading"));
        log(fmt::format("\nDownloaded: {} | already there: {} | failed: {}", summary.ok,
                        summary.skip, summary.fail));
        // Unreadable files are set aside before the emptiness check, so a folder holding only
        // unreadable files counts as empty.
        const auto unreadable = _set_aside_unreadable(folder);
        // The flow stops only when there are neither library duplicates nor readable audio in the
        // folder.
        if (duplicates.empty() && djcore::tools::_audio_files(folder).empty()) {
            log("\nNothing was downloaded — see the failures above.");
            _done(nullptr);
            return;
        }

        if (_on("opt_qc")) {
            _status("Match check…");
            djcore::download::qc_set(folder, log_fn(), _prog("Match check"));
        }
        // _chain runs first, and only then are the set-aside files reported and the folder path
        // returned as the result.
        _chain(folder, set_name, folder_name, duplicates, stick);
        _report_left_out(unreadable.size());
        _done(folder.string());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::work_local(const Paths& paths, const std::string& set_name,
                       const std::optional<std::string>& stick) {
    try {
        const auto [folder, folder_name, renamed] = _set_folder(set_name, dated_set_name());
        _status("Copying files…");
        log(fmt::format("Your own music as source ({} folder(s)/file(s)).\nFolder: {}\n",
                        paths.size(), folder.string()));
        // A first value of zero means staging found no audio files, and the job ends with null.
        if (djcore::enrich::stage_local_set(paths, folder, log_fn(), _prog("Copying")).first == 0) {
            log("No audio files found (mp3, m4a, flac, wav, ogg, opus).");
            _done(nullptr);
            return;
        }
        const auto unreadable = _set_aside_unreadable(folder);
        if (djcore::tools::_audio_files(folder).empty()) {
            log("\nNone of the files could be read as audio — nothing to prepare.");
            _done(nullptr);
            return;
        }
        // A rejected set name becomes nullopt, so the folder name labels the playlist.
        // keep_format=true is passed on to tempo-locking.
        _chain(folder, renamed ? std::nullopt : std::optional(set_name), folder_name, {}, stick,
               /*keep_format=*/true);
        _report_left_out(unreadable.size());
        _done(folder.string());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

// Masters the folder on its own, without the chain and without an analysis tap.
void Flows::work_master(const Path& folder) {
    try {
        log("Folder: " + folder.string() + "\n");
        _status("Mastering (smile EQ, dynamics kept)…");
        djcore::mastering::master_dir(folder, log_fn(), _prog("Mastering"));
        _done(folder.string());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::work_beatgrid(const Path& folder) {
    try {
        // The playlist name is derived from the folder. Grids are written before cues on that
        // playlist, then the optional export runs.
        const std::string name = djcore::mixxxdb::set_playlist_name(folder, std::nullopt);
        log("Set: " + name + "\n");
        _status("Preparing the beatgrid analyzer…");
        if (!core_.grid || !core_.grid->ensure_env(log_fn())) {
            log("Beatgrid/cues skipped (analyzer not available).");
            _done(nullptr);
            return;
        }
        _status("Analyzing beatgrids…");
        core_.grid->write_beatgrids(name, log_fn(), _prog("Analyzing beatgrids"));
        _status("Generating hotcues + loops…");
        core_.grid->write_cues(name, s_.loop_mode(), log_fn(), _prog("Generating hotcues + loops"));
        if (_on("opt_export")) {
            _status("Exporting (rekordbox + Serato)…");
            djcore::dj_export::export_dj(name, folder, {}, log_fn());
        }
        _done(folder.string());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

// The grid environment is required even when tempo-lock is off. The result is the folder
// containing the rekordbox XML, or null when none was made.
void Flows::work_rekordbox(const Path& folder, const std::optional<Path>& output,
                           const std::optional<std::string>& playlist) {
    try {
        _status("Preparing the beatgrid analyzer…");
        if (!core_.grid || !core_.grid->ensure_env(log_fn())) {
            log("Analysis skipped (beatgrid tool not available).");
            _done(nullptr);
            return;
        }
        _status("Enriching folder → rekordbox…");
        log("Source folder: " + folder.string() + "\n");
        djcore::enrich::EnrichOptions options;
        options.output = output;
        options.playlist = playlist;
        options.do_master = _on("opt_master");
        options.do_warp = _on("opt_warp");
        const djcore::enrich::TempoLock tempo_lock{
            [this] { return core_.grid && core_.grid->warp_available(); },
            [this](const Path& copies, const djcore::LogFn& log, const djcore::ProgressFn& p) {
                core_.grid->warp_tracks(copies, true, log, p);
            }};
        const auto xml = djcore::enrich::enrich_folder_for_rekordbox(
            folder, options, log_fn(), _prog("Processing"), tempo_lock);
        _done(xml ? nlohmann::json(xml->parent_path().string()) : nlohmann::json());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::work_pioneer(const std::vector<std::string>& playlists, const std::string& stick,
                         bool device_db) {
    try {
        _status("Playlists → Pioneer USB…");
        std::string names;
        // The names are joined with ", " for the log line.
        for (const auto& p : playlists) names += (names.empty() ? "" : ", ") + p;
        log("USB: " + stick + "\nPlaylists: " + names + "\n");
        if (!core_.usb) {
            _fail("The USB export is not available in this build.");
            return;
        }
        // This uses the job's overall progress callback rather than a labelled step, and status
        // text from the export is relayed to the job.
        const auto summary = core_.usb->export_playlists(
            {playlists, stick, device_db, s_.text("onelibrary_key")}, log_fn(), job_.progress_fn(),
            [this](const std::string& t) { _status(t); });
        if (summary.xml) {
            log("\nOn a CDJ/XDJ: plug in the stick → browse to Music/<playlist>. For a real "
                "Pioneer database: import rekordbox.xml in rekordbox and use 'Export to device' "
                "on the same stick.");
        }
        // A stick with failed renders or a failed device database is not a success.
        _done(summary.xml && summary.errors.empty() ? nlohmann::json(stick) : nlohmann::json());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::_chain(const Path& folder, const std::optional<std::string>& set_name,
                   const std::string& folder_name, const Paths& duplicates,
                   const std::optional<std::string>& stick, bool keep_format) {
    // A non-empty set name labels the playlist; otherwise the folder name does.
    const std::string name = set_name && !set_name->empty() ? *set_name : folder_name;
    if (_on("opt_covers")) {
        _status("Adding missing covers…");
        djcore::analyze::backfill_covers(folder, log_fn(), _prog("Covers"));
    }
    // Tempo-lock runs before BPM/key analysis, so the analysis reads the tempo-locked files.
    if (_on("opt_warp")) {
        _status("Preparing the beatgrid analyzer…");
        if (core_.grid && core_.grid->ensure_env(log_fn())) {
            _status("Tempo-locking…");
            core_.grid->warp_tracks(folder, keep_format, log_fn(), _prog("Tempo-locking"));
        } else {
            log("Tempo-lock skipped (beatgrid analyzer not available).");
        }
    }
    if (_on("opt_bpm") || _on("opt_key")) {
        _status("Analyzing BPM / key…");
        log("\nAnalyzing (BPM / key)…");
        djcore::analyze::analyze_tags(folder, _on("opt_bpm"), _on("opt_key"), log_fn(),
                                      _prog("Analyzing"), _source_loudness(), _key_options());
    }
    // Prefixing runs only with BPM on and after analysis. The key flag is passed along.
    if (_on("opt_bpm")) djcore::analyze::prefix_names(folder, _on("opt_key"), log_fn());
    // The set order needs BPM on as well as harm. The duplicates are included as extra files.
    if (_on("opt_harm") && _on("opt_bpm")) {
        _status("Measuring energy for the set order…");
        djcore::analyze::EnergyOrderOptions order;
        order.set_name = name;
        order.extra_files = duplicates;
        djcore::analyze::energy_order(folder, order, log_fn(), _prog("Measuring energy"));
    }
    if (_on("opt_master")) {
        _status("Mastering (smile EQ, dynamics kept)…");
        log("\nMastering (smile EQ, dynamics kept — no loudness normalization)…");
        // The grid step analyses the masters: it takes their audio from these runs.
        djcore::mastering::AnalysisTap tap;
        // The tap is set only when grids or cues are wanted and an analyzer exists, and it uses
        // the analyzer's own rate.
        if ((_on("opt_beatgrid") || _on("opt_cues")) && core_.grid) {
            tap.rate = core_.grid->analysis_rate();
            tap.take = [grid = core_.grid.get()](const Path& master,
                                                 const std::vector<float>& mono) {
                grid->remember_audio(master, mono);
            };
        }
        djcore::mastering::master_dir(folder, log_fn(), _prog("Mastering"), {}, tap);
    }
    // Energy ratings and ReplayGain run after mastering, on whatever files the folder holds by
    // then.
    if (_on("opt_energy")) {
        _status("Rating energy…");
        djcore::analyze::write_energy_ratings(folder, std::nullopt, log_fn(),
                                              _prog("Energy rating"));
    }
    if (_on("opt_replaygain")) {
        _status("Measuring ReplayGain…");
        djcore::analyze::write_replaygain(folder, log_fn(), _prog("ReplayGain"));
    }

    _status("Adding the playlist to Mixxx…");
    std::optional<std::string> playlist;
    // A Mixxx failure is not fatal: playlist stays empty and _per_track still runs. Without a
    // playlist, cues on stems, the export and the USB step are skipped, and club edits use the
    // folder name.
    try {
        playlist = djcore::mixxxdb::add_to_mixxx(folder, name, log_fn(), duplicates);
    } catch (const std::exception& e) {
        log(std::string("Mixxx playlist skipped: ") + e.what());
    }
    _per_track(folder, playlist, duplicates);

    // Only this one playlist is exported, with the device database off and an empty key.
    if (stick) {
        if (!playlist) {
            log("\nPioneer USB skipped: no Mixxx playlist was made.");
        } else if (!core_.usb) {
            log("\nPioneer USB skipped: the USB export is not available in this build.");
        } else {
            _status("Playlist → Pioneer USB…");
            log("\nTo Pioneer USB: " + *stick);
            core_.usb->export_playlists({{*playlist}, *stick, false, {}}, log_fn(),
                                        job_.progress_fn(),
                                        [this](const std::string& t) { _status(t); });
        }
    }
}

void Flows::_per_track(const Path& folder, const std::optional<std::string>& playlist,
                       const Paths& duplicates) {
    // Cues alone also switch on the grid step, because cues need the analyzer.
    bool grid = _on("opt_beatgrid") || _on("opt_cues");
    bool cues = _on("opt_cues");
    bool stems = _on("opt_stems");
    // Club edits are made only when stems are on.
    const bool club = _on("opt_club") && stems;
    const bool exporting = _on("opt_export");
    if (!grid && !stems && !exporting) return;
    // With stems on and loop mode Types, cues are not written per track. _cues_on_stems writes
    // them for the playlist after the stems are linked.
    const bool deferred_cues = cues && stems && s_.loop_mode() == djcore::beats::LoopMode::Types;
    const std::string preset = s_.text("stem_model");

    if (grid) {
        _status("Preparing the beatgrid analyzer…");
        if (!core_.grid || !core_.grid->ensure_env(log_fn())) {
            log("Beatgrid/cues skipped (analyzer not available).");
            // A missing analyzer switches cues off as well as grids.
            grid = cues = false;
        }
    }
    if (stems) {
        _status("Preparing the stem splitter…");
        if (!_ensure_stem_envs(preset)) {
            log("Stems skipped (stem splitter not available).");
            stems = false;
        }
    }
    if (grid || stems) {
        // Mixxx must be closed before grids, cues and stems are written.
        _wait_for_mixxx("write grid, cues and stems to Mixxx");
        const auto files = djcore::tools::_audio_files(folder);
        const int n = static_cast<int>(files.size());
        if (grid) {
            _status("Analyzing beatgrids…");
            // The analyzer receives the full file list before the per-track loop. Per track, the
            // order is grid, then cues, then stems.
            core_.grid->look_ahead(files);
        }
        for (int i = 0; i < n; ++i) {
            const Path& f = files[static_cast<std::size_t>(i)];
            job_.progress(i + 1, n);
            _status(fmt::format("Finishing track {}/{}…", i + 1, n));
            log(fmt::format("\n[{}/{}] {} — finishing…", i + 1, n, f.filename().string()));
            if (grid) core_.grid->write_beatgrid_one(f, log_fn());
            if (cues && !deferred_cues) core_.grid->write_cues_one(f, s_.loop_mode(), log_fn());
            if (stems) core_.stems->split_one(f, preset, log_fn());
        }
    }
    if (stems) {
        _status("Linking stems in Mixxx…");
        core_.stems->link_stems(folder, duplicates, log_fn());
        if (deferred_cues) _cues_on_stems(playlist);
        if (club) {
            _status("Making club edits (groove)…");
            // The club folder is named after the playlist, or after the set folder when there is
            // no playlist.
            core_.stems->make_club_dir(folder, playlist.value_or(folder.filename().string()),
                                       log_fn(), job_.progress_fn());
        }
    }
    if (exporting && playlist) _post_mixxx(folder, playlist);
}

// Returns at once when Mixxx is not running. Otherwise it polls every mixxx_poll until Mixxx
// closes, with no time limit.
void Flows::_wait_for_mixxx(const std::string& reason) {
    if (!djcore::platform::mixxx_running()) return;
    log("\n⏸  Mixxx is running — close Mixxx to " + reason +
        ". I'll wait and continue automatically once Mixxx is closed (the playlist is already "
        "there; cues/grid appear after closing).");
    while (djcore::platform::mixxx_running()) {
        _status("Waiting for you to close Mixxx…");
        std::this_thread::sleep_for(mixxx_poll);
    }
    log("Mixxx closed — continuing with grid/cues/stems.\n");
}

// Returns false only when there is no splitter or its environment fails. A failed vocal
// environment does not stop a hybrid preset from going ahead.
bool Flows::_ensure_stem_envs(const std::string& preset) {
    if (!core_.stems || !core_.stems->ensure_env(log_fn())) return false;
    if (core_.stems->preset_is_hybrid(preset)) {
        _status("Preparing the vocal splitter (UVR)…");
        core_.stems->ensure_vocal_env(log_fn());
    }
    return true;
}

void Flows::_cues_on_stems(const std::optional<std::string>& playlist) {
    // The playlist, the cues flag and loop mode Types are checked again, so the call does nothing
    // unless all three hold.
    if (!playlist || !_on("opt_cues") || s_.loop_mode() != djcore::beats::LoopMode::Types) return;
    _status("Generating hotcues + loops (on the stems)…");
    if (!core_.grid) {
        log("Hotcues/loops skipped (analyzer not available).");
        return;
    }
    core_.grid->write_cues_on_playlist(*playlist, djcore::beats::LoopMode::Types, log_fn(),
                                       _prog("Generating hotcues + loops"));
}

void Flows::_post_mixxx(const Path& folder, const std::optional<std::string>& playlist) {
    // The playlist and the export flag are checked again here, even though _per_track checks them
    // too.
    if (!playlist || !_on("opt_export")) return;
    _status("Exporting (rekordbox + Serato)…");
    if (!core_.dj_export) {
        log("Export skipped (the rekordbox / Traktor / Serato export is not available in this "
            "build).");
        return;
    }
    core_.dj_export->export_playlist(*playlist, folder, log_fn());
}

}  // namespace korvel
