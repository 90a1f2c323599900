#include "korvel/core/core.hpp"

#include "djcore/beatgrid/beatgrid.hpp"
#include "djcore/dj_export/export.hpp"
#include "djcore/pioneerdb/stickwrite.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace korvel {

namespace {

class MixxxPlaylistExport final : public DjSoftwareExport {
  public:
    void export_playlist(const std::string& playlist, const Path& folder,
                         const djcore::LogFn& log) override {
        djcore::dj_export::export_dj(playlist, folder, {}, log);
    }
};

// The grid analyzer program shipped beside the application, at the default tempo range.
class ProgramGridAnalyzer final : public GridAnalyzer {
  public:
    bool ensure_env(const djcore::LogFn& log) override {
        return djcore::beatgrid::ensure_beatgrid_env(log).has_value();
    }
    bool warp_available() override { return false; }
    void warp_tracks(const Path&, bool, const djcore::LogFn& log,
                     const djcore::ProgressFn&) override {
        log("Tempo-lock skipped: the tempo lock does not run the grid analyzer in this build "
            "yet.");
    }
    void look_ahead(const Paths& files) override { djcore::beatgrid::look_ahead(files, {}); }
    void write_beatgrid_one(const Path& file, const djcore::LogFn& log) override {
        djcore::beatgrid::write_beatgrid_one(file, {}, log);
    }
    bool write_beatgrids(const std::string& playlist, const djcore::LogFn& log,
                         const djcore::ProgressFn& progress) override {
        return djcore::beatgrid::write_beatgrids(playlist, {}, log, progress);
    }
    bool write_cues(const std::string& playlist, djcore::beats::LoopMode mode,
                    const djcore::LogFn& log, const djcore::ProgressFn& progress) override {
        return djcore::beatgrid::write_cues(playlist, {}, log, progress, mode);
    }
    void write_cues_one(const Path& file, djcore::beats::LoopMode mode,
                        const djcore::LogFn& log) override {
        djcore::beatgrid::write_cues_one(file, {}, log, mode);
    }
    void write_cues_on_playlist(const std::string& playlist, djcore::beats::LoopMode mode,
                                const djcore::LogFn& log,
                                const djcore::ProgressFn& progress) override {
        djcore::beatgrid::write_cues(playlist, {}, log, progress, mode, true);
    }
};

class PioneerUsbExport final : public UsbExport {
  public:
    djcore::pioneer::Summary export_playlists(const UsbRequest& r, const djcore::LogFn& log,
                                              const djcore::ProgressFn& progress,
                                              const StatusFn& status) override {
        djcore::pioneer::ExportOptions o;
        o.log = log;
        o.progress = progress;
        o.status = status;
        if (r.device_db) {
            const std::string key = r.onelibrary_key;
            o.pioneer_db = [key](const Path& usb, const djcore::pioneer::Playlists& playlists,
                                 const std::map<std::string, Path>& dest, const djcore::LogFn& log,
                                 const djcore::ProgressFn& progress) {
                djcore::pioneerdb::stickwrite::Request w;
                w.usb = usb;
                w.playlists = playlists;
                w.dest_map = dest;
                w.log = log;
                w.progress = progress;
                w.ffmpeg = djcore::tools::FFMPEG();
                w.onelibrary_key = key;
                djcore::pioneerdb::stickwrite::write_database(w);
            };
        }
        return djcore::pioneer::export_playlists_to_usb(r.playlists, r.stick, o);
    }
};

}  // namespace

bool Core::install_pack(const std::string& pack, const djcore::LogFn& log) const {
    return packs && packs->install(pack, log);
}

Core build_core() {
    Core core;
    core.dj_export = std::make_unique<MixxxPlaylistExport>();
    core.usb = std::make_unique<PioneerUsbExport>();
    if (djcore::beatgrid::beatgrid_available()) core.grid = std::make_unique<ProgramGridAnalyzer>();
    // core.drift stays empty until the tempo-lock module is built: the beat check then shows
    // no drift and says so when asked for a scan or a tempo lock.
    return core;
}

}  // namespace korvel
