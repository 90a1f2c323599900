/*
 * Builds the engine object by filling each module slot with an adapter that forwards to the
 * matching djcore functions, passing default options as {}. The grid analyzer is created only when
 * the analyzer reports itself available, so otherwise its slot stays null. The drift seam is a set
 * of function members that convert between the tempo-lock payload and the beat check's own result.
 * The pack installer is made before the stem splitter and the Deezer source, so both receive a
 * function that calls it.
 */
#include "korvel/core/core.hpp"

#include "korvel/core/deezer_module.hpp"
#include "korvel/core/stems_module.hpp"
#include "korvel/runtime/packs.hpp"

#include "djcore/beatgrid/beatgrid.hpp"
#include "djcore/dj_export/export.hpp"
#include "djcore/pioneerdb/stickwrite.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "djcore/warp/assessments.hpp"
#include "djcore/warp/drift_results.hpp"
#include "djcore/warp/warp.hpp"
#include "korvel/dltools/dltools.hpp"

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
    // True whenever the environment setup yields a value, whatever that value is.
    bool ensure_env(const djcore::LogFn& log) override {
        return djcore::beatgrid::ensure_beatgrid_env(log).has_value();
    }
    bool warp_available() override { return djcore::warp::warp_available(); }
    void warp_tracks(const Path& folder, bool keep_format, const djcore::LogFn& log,
                     const djcore::ProgressFn& progress) override {
        djcore::warp::warp_tracks(folder, {}, log, progress, keep_format);
    }
    void look_ahead(const Paths& files) override { djcore::beatgrid::look_ahead(files, {}); }
    // Gives 0 when the analyzer is unavailable, which the interface reads as taking no audio.
    int analysis_rate() const override {
        return djcore::beatgrid::beatgrid_available() ? djcore::beatgrid::analysis_rate() : 0;
    }
    void remember_audio(const Path& file, const std::vector<float>& mono) override {
        djcore::beatgrid::remember_audio(file, mono, {});
    }
    void assess_ahead(const Path& file, const std::vector<float>& mono) override {
        djcore::warp::assess_ahead(file, mono, {});
    }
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
        // The same call as write_cues, with an extra trailing flag set to true.
        djcore::beatgrid::write_cues(playlist, {}, log, progress, mode, true);
    }
};

// The beat check keeps its own record of a measurement; the tempo lock's payload says the same
// plus whether the file was locked, which the check reads from the reason.
DriftSeam::Result result_of(const djcore::warp::DriftPayload& p) {
    // An absent warp counts as false and an absent reason as empty text.
    return {.drift_pct = p.drift_pct,
            .wobble_rms_ms = p.wobble_rms_ms,
            .bpm = p.bpm,
            .warp = p.warp.value_or(false),
            .reason = p.reason.value_or("")};
}

// The inverse of result_of, where an empty reason becomes absent; an absent reason survives a
// round trip, and an empty one comes back absent.
djcore::warp::DriftPayload payload_of(const DriftSeam::Result& r) {
    return {.drift_pct = r.drift_pct,
            .wobble_rms_ms = r.wobble_rms_ms,
            .warp = r.warp,
            .reason = r.reason.empty() ? std::nullopt : std::optional(r.reason),
            .bpm = r.bpm};
}

// Keeps "nothing stored" apart from a result whose fields are empty.
std::optional<DriftSeam::Result> result_of(const std::optional<djcore::warp::DriftPayload>& p) {
    return p ? std::optional(result_of(*p)) : std::nullopt;
}

// The tempo-lock module at the default tempo range.
DriftSeam tempo_lock_seam() {
    namespace warp = djcore::warp;
    DriftSeam s;
    s.load_drift_eval = [](const Path& p) { return result_of(warp::load_drift_eval(p)); };
    s.flush_drift_comments = warp::flush_drift_comments;
    s.drift_octave_hint = warp::drift_octave_hint;
    s.warp_evaluate_one = [](const Path& p, const djcore::LogFn& log) {
        return result_of(warp::warp_evaluate_one(p, {}, log));
    };
    s.store_drift_eval = [](const Path& p, const DriftSeam::Result& r, const djcore::LogFn& log) {
        warp::store_drift_eval(p, payload_of(r), log);
    };
    s.warp_track_one = [](const Path& p, const djcore::LogFn& log, djcore::beats::LoopMode mode,
                          bool force) { return warp::warp_track_one(p, {}, log, mode, force); };
    s.warp_available = warp::warp_available;
    return s;
}

class PioneerUsbExport final : public UsbExport {
  public:
    djcore::pioneer::Summary export_playlists(const UsbRequest& r, const djcore::LogFn& log,
                                              const djcore::ProgressFn& progress,
                                              const StatusFn& status) override {
        // Maps the request and the three callbacks onto export options; the database writer is
        // added only when device_db is set.
        djcore::pioneer::ExportOptions o;
        o.log = log;
        o.progress = progress;
        o.status = status;
        if (r.device_db) {
            // The key is copied into the lambda because r is a reference that the writer may
            // outlive.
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
                // The ffmpeg path is looked up at each database write.
                w.ffmpeg = djcore::tools::FFMPEG();
                w.onelibrary_key = key;
                djcore::pioneerdb::stickwrite::write_database(w);
            };
        }
        return djcore::pioneer::export_playlists_to_usb(r.playlists, r.stick, o);
    }
};

// Packs from the Korvel DJ packs server into the runtime folder, when a step needs one.
class RuntimePacks final : public PackInstaller {
  public:
    bool install(const std::string& pack, const djcore::LogFn& log) override {
        return runtime::ensure(pack, log);
    }
};

}  // namespace

// Gives false, without logging, when no installer is set.
bool Core::install_pack(const std::string& pack, const djcore::LogFn& log) const {
    return packs && packs->install(pack, log);
}

Core build_core() {
    Core core;
    core.dj_export = std::make_unique<MixxxPlaylistExport>();
    core.usb = std::make_unique<PioneerUsbExport>();
    if (djcore::beatgrid::beatgrid_available()) core.grid = std::make_unique<ProgramGridAnalyzer>();
    core.drift = tempo_lock_seam();
    core.tools.install_ytdlp = dltools::install_ytdlp;
    // Before the stem splitter and the Deezer source, which keep the installer they are given.
    core.packs = std::make_unique<RuntimePacks>();
    // Captures the raw pointer owned by core.packs. It stays valid while that unique_ptr owns the
    // object, including after core is moved out on return.
    const djcore::tools::InstallPackFn install_pack =
        [packs = core.packs.get()](const std::string& pack, const djcore::LogFn& log) {
            return packs && packs->install(pack, log);
        };
    core.stems = make_stem_splitter(install_pack);
    core.deezer = make_deezer_source(install_pack);
    // Uses the same pack function as the Deezer source, so both install paths build the same
    // environment.
    core.tools.install_deezer = [install_pack](const djcore::LogFn& log) {
        return install_deezer(log, install_pack);
    };
    return core;
}

}  // namespace korvel
