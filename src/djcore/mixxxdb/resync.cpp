/*
 * Rebuilds a set's playlist from scratch, then reapplies the stem steps in the order they depend
 * on. First entries are entered and placed. Then originals with stems get their colour and entries
 * are swapped to stem rows. Last, originals with stems are hidden.
 */
#include "djcore/mixxxdb/resync.hpp"

#include <fmt/format.h>

#include <vector>

#include "djcore/mixxxdb/club.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/ordering.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/mixxxdb/stems.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;

std::optional<std::string> resync_playlist(const fs::path& set_dir,
                                           const std::optional<std::string>& set_name,
                                           const LogFn& log) {
    if (!mixxx_db_exists()) {
        log("Mixxx library not found.");
        return std::nullopt;
    }
    if (_mixxx_running()) {
        log("Mixxx is still running — close Mixxx first and try again.");
        return std::nullopt;
    }
    const auto files = _ordered_files(set_dir);
    if (files.empty()) {
        log("No order playlist or audio found in this folder.");
        return std::nullopt;
    }
    const fs::path home = fs::absolute(set_dir).lexically_normal();
    std::vector<fs::path> outside;
    for (const auto& f : files) {
        // Order-list entries that live outside the set folder are passed on as extras, so their
        // stems are swapped and their originals hidden too.
        if (fs::absolute(f).lexically_normal().parent_path() != home) outside.push_back(f);
    }
    const auto name = add_to_mixxx(set_dir, set_name, log);
    if (!name) return std::nullopt;
    mark_stems_color(set_dir, STEM_COLOR, log);
    swap_playlist_to_stems(set_dir, set_name, log, outside);
    hide_originals_with_stems(set_dir, log, outside);
    std::error_code ec;
    // Club edits are added only when the set has a club subfolder.
    if (fs::is_directory(set_dir / "club", ec)) add_club_to_mixxx(set_dir, set_name, log);
    log(
        fmt::format("Playlist '{}' is back in the exact set order ({} tracks). Start Mixxx to "
                    "see it.",
                    *name, files.size()));
    return name;
}

}  // namespace djcore::mixxxdb
