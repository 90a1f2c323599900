#pragma once
// The flows the user starts: the main chain from pasted links, the same tail on local files,
// and the shared steps. Every flow runs as a job of the JobRunner and reads the settings when
// it reaches a step, so changes made during a run count for the steps still to come.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "djcore/analyze/analyze_tags.hpp"
#include "djcore/common/callbacks.hpp"
#include "korvel/core/core.hpp"
#include "korvel/jobs/job_runner.hpp"
#include "korvel/samplefinder/originals_addition.hpp"
#include "korvel/setid/identified_set.hpp"
#include "korvel/settings/settings.hpp"

namespace korvel {

// "Set 2026-12-16": the name a set gets when it is given none.
std::string dated_set_name();

class Flows {
  public:
    using Path = std::filesystem::path;
    using Paths = std::vector<Path>;

    // `core` holds the optional modules; it must outlive the flows.
    Flows(JobRunner& job, Settings& settings, const Core& core);

    // Main chain: resolve, download, check, then the switched steps. Result: the set folder.
    void work(const std::string& text, const std::optional<std::string>& set_name,
              const std::optional<std::string>& stick);
    // The chain's tail on the user's own files. Result: the set folder.
    void work_local(const Paths& paths, const std::string& set_name,
                    const std::optional<std::string>& stick);
    // Masters every track of a folder in place. Result: the folder.
    void work_master(const Path& folder);
    void work_beatgrid(const Path& folder);
    // A folder of the user's music into analysed copies and a rekordbox.xml. Result: the
    // folder holding the XML, or nothing.
    void work_rekordbox(const Path& folder, const std::optional<Path>& output = std::nullopt,
                        const std::optional<std::string>& playlist = std::nullopt);
    // Mixxx playlists onto a USB stick. Result: the stick when rekordbox.xml was written and
    // nothing failed.
    void work_pioneer(const std::vector<std::string>& playlists, const std::string& stick,
                      bool device_db);
    // rekordbox, Traktor and Serato files of a set's Mixxx playlist. Result: the folder.
    void work_export(const Path& folder);
    // Rebuilds a set's Mixxx playlist in set order once Mixxx is closed. Result: the folder
    // when the playlist was rebuilt.
    void work_resync(const Path& folder);
    // Installs runtime packs, each attempted even after a failure. Result: "tools" when all
    // were installed.
    void work_install_runtime(const std::vector<std::string>& packs);
    // Installs "ytdlp" and/or "deezer". Result: "tools" when all were installed.
    void work_install_tools(const std::vector<std::string>& tools);

    // Stem files of a set folder (then export and club edits as switched). Result: the folder.
    void work_stems(const Path& folder);
    // Stem files of Mixxx playlists. Result: the last playlist's folder when it had one.
    void work_stems_playlists(const std::vector<std::string>& playlists);
    // Samples from a set's stem files, or from the chosen ones. Result: the samples folder.
    void work_samples(const Path& folder, const Paths& files);

    // Writes the samples blocks onto the user's tracks, then downloads the ticked originals
    // into a set folder named after the playlist and runs the full chain on them. Result: that
    // folder, or nothing when no original was ticked.
    void work_add_originals(const std::vector<OriginalChoice>& originals,
                            const std::optional<std::string>& playlist,
                            const CommentBlocks& blocks);
    // Records who samples which original in the folder's sidecar and writes each original's
    // block onto its file and stem.
    void _annotate_downloaded(const Path& folder, const std::vector<OriginalChoice>& originals);

    // Identifies the tracks of a mix (link or file) into `into`. Result: "setid".
    struct SetidOptions {
        bool thorough = true;
        std::string recognizer = "shazam";
        bool cookies = false;
    };
    void work_setid(const std::string& source, const SetidOptions& options, IdentifiedSet& into);
    // Scans one unknown stretch of the identified mix harder. Result: "setid".
    void work_setid_refine(std::size_t index, IdentifiedSet& set);
    // Fingerprints the audio files of `folders` (default: one file per track of the base
    // folder) into the offline recognizer's library. Result: the index file.
    void work_setid_index(const Paths& folders);

    void _chain(const Path& folder, const std::optional<std::string>& set_name,
                const std::string& folder_name, const Paths& duplicates,
                const std::optional<std::string>& stick, bool keep_format = false);
    void _per_track(const Path& folder, const std::optional<std::string>& playlist,
                    const Paths& duplicates);
    void _wait_for_mixxx(const std::string& reason);
    bool _ensure_stem_envs(const std::string& preset);
    void _cues_on_stems(const std::optional<std::string>& playlist);
    void _post_mixxx(const Path& folder, const std::optional<std::string>& playlist);

    // The set folder for a name: always one new folder directly inside the base folder. A name
    // that makes none ("..", blank) is logged and replaced by `fallback`.
    struct SetFolder {
        Path path;
        std::string name;
        bool renamed = false;  // the given name could not be used
    };
    SetFolder _set_folder(const std::optional<std::string>& set_name, const std::string& fallback);
    // The source setting checked against the Deezer token and environment: true when searches
    // go to Deezer first. `ready_line` is logged when they do.
    bool _deezer_first(const std::string& ready_line, bool announce_preparing);
    // The key detector and notation of the settings.
    djcore::analyze::KeyOptions _key_options() const;
    // The source's loudness the chain's later steps read, given the settings.
    djcore::analyze::SourceLoudness _source_loudness() const;
    // Sets aside the set's unreadable files. When the chain analyses tempo or key, the check is
    // that analysis, done at once and kept for the analysis step.
    // What the grid analyzer takes from the check's whole-track decode of a source file (the
    // tempo lock's assessment, or the grid step's analysis when nothing is mastered); nothing
    // when no later step would read it.
    using SourceAudioTaker = std::function<void(const Path&, const std::vector<float>&)>;
    SourceAudioTaker _grid_source_taker() const;
    std::vector<std::string> _set_aside_unreadable(const Path& folder);
    // The closing count of files set aside as unreadable (nothing when there were none).
    void _report_left_out(std::size_t unreadable);

    // Shared operations.
    void log(const std::string& message);
    void _status(const std::string& text);
    djcore::ProgressFn _prog(const std::string& label);
    void _done(const nlohmann::json& result);
    void _fail(const std::string& error);
    bool _on(const std::string& key) const;
    djcore::LogFn log_fn();

    // How often the wait for Mixxx looks again.
    std::chrono::milliseconds mixxx_poll{2000};

  private:
    JobRunner& job_;
    Settings& s_;
    const Core& core_;
};

}  // namespace korvel
