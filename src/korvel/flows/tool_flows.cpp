// Single tools on a set folder (export, playlist repair) and the component installers.

#include <algorithm>

#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/resync.hpp"
#include "korvel/flows/flows.hpp"

namespace korvel {

namespace {

// Both installers end alike, so the user reads one verdict whatever was installed.
void close_install(Flows& flows, bool all_installed) {
    // The result is "tools" only when every requested item installed; otherwise it is JSON null.
    flows.log(all_installed ? "\nDone." : "\nNot everything could be installed — see above.");
    flows._done(all_installed ? nlohmann::json("tools") : nlohmann::json());
}

// Matches by exact, case-sensitive string, so "ytdlp" and "yt-dlp" differ.
bool asks_for(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The set name is derived the same way as in the stems flow and is logged before the export
// component is checked. A build without that component ends normally with a null result.
void Flows::work_export(const Path& folder) {
    try {
        const std::string name = djcore::mixxxdb::set_playlist_name(folder, std::nullopt);
        _status("Exporting (rekordbox + Serato)…");
        log("Set: " + name + "\n");
        if (!core_.dj_export) {
            log("The rekordbox / Traktor / Serato export is not available in this build.");
            _done(nullptr);
            return;
        }
        core_.dj_export->export_playlist(name, folder, log_fn());
        _done(folder.string());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

// Waits for Mixxx before touching the playlist. The folder is returned only when resync_playlist
// hands back a name; otherwise the result is null.
void Flows::work_resync(const Path& folder) {
    try {
        log("Set folder: " + folder.string() + "\n");
        _wait_for_mixxx("repair the playlist");
        _status("Repairing the playlist (set order)…");
        const auto name = djcore::mixxxdb::resync_playlist(folder, std::nullopt, log_fn());
        _done(name ? nlohmann::json(folder.string()) : nlohmann::json());
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

void Flows::work_install_runtime(const std::vector<std::string>& packs) {
    try {
        if (!core_.packs) {
            log("Installing runtime packs is not available in this build.");
            _done(nullptr);
            return;
        }
        bool all = true;
        for (const auto& pack : packs) {
            _status("Installing " + pack + "…");
            // The call comes before "&& all", so each pack is still tried after an earlier
            // failure. If pack "a" fails and "b" succeeds, both are attempted and all stays false.
            all = core_.install_pack(pack, log_fn()) && all;
        }
        close_install(*this, all);
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

// Only the names "ytdlp" and "deezer" do anything; other names are ignored. An empty list keeps
// all true, so the job logs "Done." and returns "tools".
void Flows::work_install_tools(const std::vector<std::string>& tools) {
    try {
        bool all = true;
        if (asks_for(tools, "ytdlp")) {
            _status("Installing yt-dlp…");
            // A missing installer counts as a failure, so the closing verdict reports that not
            // everything was installed.
            if (!core_.tools.install_ytdlp) {
                log("Installing yt-dlp is not available in this build.");
                all = false;
            } else {
                // This installer reports success by returning a value; the deemix one below
                // returns a plain truth value.
                all = core_.tools.install_ytdlp(log_fn()).has_value() && all;
            }
        }
        if (asks_for(tools, "deezer")) {
            _status("Installing deemix (Deezer)…");
            if (!core_.tools.install_deezer) {
                log("Installing deemix (Deezer) is not available in this build.");
                all = false;
            } else {
                all = core_.tools.install_deezer(log_fn()) && all;
            }
        }
        close_install(*this, all);
    } catch (const std::exception& e) {
        _fail(e.what());
    }
}

}  // namespace korvel
