#pragma once
// What the flows and the bridge ask of each optional module. A module that this build or this
// machine lacks is simply absent from the engine object (a null member): the step that needs it
// says so in the log and the chain goes on.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/beats/cues.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/download/download.hpp"
#include "djcore/pioneer/usb_export.hpp"

namespace korvel {

using Path = std::filesystem::path;
using Paths = std::vector<Path>;
using StatusFn = std::function<void(const std::string&)>;

// The separately installed grid analyzer: beat grids, cues and loops, and the tempo lock.
class GridAnalyzer {
  public:
    virtual ~GridAnalyzer() = default;
    // Makes sure the analyzer can run (installing it when allowed); false with a log line if not.
    virtual bool ensure_env(const djcore::LogFn& log) = 0;
    // Whether the tempo lock can run here (it also needs rubberband).
    virtual bool warp_available() = 0;
    virtual void warp_tracks(const Path& folder, bool keep_format, const djcore::LogFn& log,
                             const djcore::ProgressFn& progress) = 0;
    // Analyses the set's tracks ahead, on every core, so that the per-track grid and cue runs
    // that follow find the work done; quiet, and an analyzer may do nothing here.
    virtual void look_ahead(const Paths& files) { (void)files; }
    // The rate at which the analyzer takes audio the engine already holds (the mastering runs'),
    // 0 when it takes none; `remember_audio` keeps its analysis for `look_ahead`.
    virtual int analysis_rate() const { return 0; }
    virtual void remember_audio(const Path& file, const std::vector<float>& mono) {
        (void)file;
        (void)mono;
    }
    // The same for a source track before the tempo lock, which also keeps the drift guard's
    // verdict on it for `warp_tracks`.
    virtual void assess_ahead(const Path& file, const std::vector<float>& mono) {
        (void)file;
        (void)mono;
    }
    virtual void write_beatgrid_one(const Path& file, const djcore::LogFn& log) = 0;
    // A whole playlist; false when the analyzer skipped it or failed on a track.
    virtual bool write_beatgrids(const std::string& playlist, const djcore::LogFn& log,
                                 const djcore::ProgressFn& progress) = 0;
    virtual bool write_cues(const std::string& playlist, djcore::beats::LoopMode mode,
                            const djcore::LogFn& log, const djcore::ProgressFn& progress) = 0;
    virtual void write_cues_one(const Path& file, djcore::beats::LoopMode mode,
                                const djcore::LogFn& log) = 0;
    virtual void write_cues_on_playlist(const std::string& playlist, djcore::beats::LoopMode mode,
                                        const djcore::LogFn& log,
                                        const djcore::ProgressFn& progress) = 0;
};

// Stem files for Mixxx and club edits, made in the separation environments.
class StemSplitter {
  public:
    virtual ~StemSplitter() = default;
    virtual bool ensure_env(const djcore::LogFn& log) = 0;
    // The vocal splitter that hybrid presets add; its absence only lowers the quality.
    virtual bool ensure_vocal_env(const djcore::LogFn& log) = 0;
    virtual bool preset_is_hybrid(const std::string& preset) const = 0;
    virtual void split_one(const Path& file, const std::string& preset,
                           const djcore::LogFn& log) = 0;
    // Points the set's Mixxx playlist (and the extra tracks of other folders) at the stems.
    virtual void link_stems(const Path& folder, const Paths& extra, const djcore::LogFn& log) = 0;
    virtual void make_club_dir(const Path& folder, const std::string& set_name,
                               const djcore::LogFn& log, const djcore::ProgressFn& progress) = 0;
    // A whole set folder, linked in Mixxx afterwards; the number of stem files made.
    virtual int split_dir(const Path& folder, const std::string& preset, const djcore::LogFn& log,
                          const djcore::ProgressFn& progress) = 0;
    // A playlist's tracks, each stem beside its track; the number made.
    virtual int split_playlist(const std::string& playlist, const Paths& files,
                               const std::string& preset, const djcore::LogFn& log,
                               const djcore::ProgressFn& progress) = 0;
    virtual void make_club_playlist(const std::string& playlist, const djcore::LogFn& log,
                                    const djcore::ProgressFn& progress) = 0;
};

// Deezer FLAC downloads with the user's own token; the download chain sees only its
// DeezerDownloader side.
class DeezerSource : public djcore::download::DeezerDownloader {
  public:
    virtual bool arl_present() const = 0;
    virtual bool ensure_env(const djcore::LogFn& log) = 0;
};

// Downloads and unpacks a runtime pack (interpreter environments, separation models).
class PackInstaller {
  public:
    virtual ~PackInstaller() = default;
    virtual bool install(const std::string& pack, const djcore::LogFn& log) = 0;
};

// The download tools' installer; an empty member is a tool this build cannot install.
struct ToolInstallers {
    // yt-dlp; the version now installed, or nothing when the install failed.
    std::function<std::optional<std::string>(const djcore::LogFn&)> install_ytdlp;
    // deemix for Deezer downloads; false when the install failed.
    std::function<bool(const djcore::LogFn&)> install_deezer;
};

// rekordbox XML, Traktor NML and Serato markers of one Mixxx playlist.
class DjSoftwareExport {
  public:
    virtual ~DjSoftwareExport() = default;
    virtual void export_playlist(const std::string& playlist, const Path& folder,
                                 const djcore::LogFn& log) = 0;
};

struct UsbRequest {
    std::vector<std::string> playlists;
    std::string stick;
    bool device_db = false;      // also export.pdb, exportLibrary.db and the analysis files
    std::string onelibrary_key;  // the setting onelibrary_key; needed with device_db
};

// Mixxx playlists onto a Pioneer USB stick (audio, rekordbox.xml, optionally the device
// database). Gives the export's summary; its errors list what failed.
class UsbExport {
  public:
    virtual ~UsbExport() = default;
    virtual djcore::pioneer::Summary export_playlists(const UsbRequest& request,
                                                      const djcore::LogFn& log,
                                                      const djcore::ProgressFn& progress,
                                                      const StatusFn& status) = 0;
};

}  // namespace korvel
