#pragma once
// A set folder as a Mixxx playlist, and reading playlists back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::mixxxdb {

// Builds (or rebuilds in place) the set's playlist in DJ order; `extra_files` from elsewhere in
// the library go at the end by name. Gives the playlist name, or nothing when skipped.
std::optional<std::string> add_to_mixxx(const std::filesystem::path& set_dir,
                                        const std::optional<std::string>& set_name,
                                        const LogFn& log,
                                        const std::vector<std::filesystem::path>& extra_files = {});

struct PlaylistInfo {
    std::string name;
    std::int64_t tracks = 0;
    bool operator==(const PlaylistInfo&) const = default;
};

// Visible playlists in side-panel order; empty when there is no database.
std::vector<PlaylistInfo> list_mixxx_playlists();

// Ordinary audio files of the visible playlist that exist, in playlist order.
std::vector<std::filesystem::path> playlist_audio_files(const std::string& name, const LogFn& log);
// Its stem files that exist, in playlist order.
std::vector<std::filesystem::path> playlist_stem_files(const std::string& name, const LogFn& log);
// Entries of the playlists of that name, hidden or not; 0 when unknown.
std::int64_t playlist_track_count(const std::string& name);

}  // namespace djcore::mixxxdb
