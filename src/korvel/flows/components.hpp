#pragma once
// The optional parts of the chain that come from separately installed components (the grid
// analyzer, the stem splitter) or from modules not built into this program. A missing one is
// an empty function: the chain then switches its step off with a message, never pretends.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace korvel {

struct Components {
    using Path = std::filesystem::path;
    using Paths = std::vector<Path>;

    // Grid analyzer: makes sure it is installed; then grids and cues per track and per playlist.
    std::function<bool(const djcore::LogFn&)> ensure_beatgrid_env;
    std::function<void(const Path& folder, bool keep_format, const djcore::LogFn&,
                       const djcore::ProgressFn&)>
        warp_tracks;
    std::function<void(const Path& file, const djcore::LogFn&)> write_beatgrid_one;
    std::function<void(const Path& file, const std::string& loop_mode, const djcore::LogFn&)>
        write_cues_one;
    std::function<void(const std::string& playlist, const std::string& loop_mode,
                       const djcore::LogFn&, const djcore::ProgressFn&)>
        write_cues_on_playlist;

    // Stem splitter.
    std::function<bool(const djcore::LogFn&)> ensure_stems_env;
    std::function<bool(const djcore::LogFn&)> ensure_uvr_env;
    std::function<bool(const std::string& preset)> preset_is_hybrid;
    std::function<void(const Path& file, const std::string& preset, const djcore::LogFn&)>
        split_one_stem;
    std::function<void(const Path& folder, const std::string& set_name, const djcore::LogFn&,
                       const djcore::ProgressFn&)>
        make_club_dir;

    // Mixxx stem linking.
    std::function<void(const Path& folder, const Paths& extra, const djcore::LogFn&)> link_stems;

    // Exports and the stick.
    std::function<void(const std::string& playlist, const Path& folder, const djcore::LogFn&)>
        export_dj;
    std::function<void(const std::string& playlist, const std::string& stick, const djcore::LogFn&,
                       const djcore::ProgressFn&,
                       const std::function<void(const std::string&)>& status)>
        export_playlists_to_usb;

    // Deezer.
    std::function<bool()> arl_present;
    std::function<bool(const djcore::LogFn&)> ensure_deezer_env;
};

// What this build has. Modules register themselves here as they land.
Components& installed_components();

}  // namespace korvel
