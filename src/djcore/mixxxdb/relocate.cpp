/*
 * Repairs a library row whose file has moved. find_moved_file searches for a file of the same base
 * name, starting from a root derived from the old path. It skips parked folders and gives up when
 * the name occurs twice. relocate_track then rewrites the stored location fields in place, so the
 * row id and everything attached to it stay the same.
 */
#include "djcore/mixxxdb/relocate.hpp"

#include <fmt/format.h>

#include <vector>

#include "djcore/common/unicode.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/library.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;

namespace {

fs::path search_root(const fs::path& former) {
    const fs::path folder = former.parent_path();
    std::vector<fs::path> parts(folder.begin(), folder.end());
    // Walks the folder's components from the deepest one up, never testing the first. The root
    // ends at the deepest component equal to the sets folder name compared below, and that
    // component is included.
    for (std::size_t i = parts.size(); i-- > 1;) {
        if (parts[i] == "spotify-sets") {
            fs::path root;
            for (std::size_t k = 0; k <= i; ++k) root /= parts[k];
            return root;
        }
    }
    // Without that folder, the search starts two levels above the file's folder: /a/b/c/x.mp3
    // searches /a. When that comes out empty, the folder itself is searched.
    const fs::path up = folder.parent_path().parent_path();
    return up.empty() ? folder : up;
}

// Parked old material must never be linked back.
bool parked(const fs::path& dir) {
    const std::string name = dir.filename().string();
    if (name.starts_with('_') || name.starts_with('.')) return true;
    // The check ignores case, so folders like Backup_old and OLD-BACKUP are both skipped.
    return to_utf8(ulower(to_ustr(name))).find("backup") != std::string::npos;
}

}  // namespace

std::optional<fs::path> find_moved_file(const fs::path& former) {
    const fs::path root = search_root(former);
    const fs::path wanted = former.filename();
    std::optional<fs::path> hit;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            // Parked folders are not descended into, so none of their files are ever reached.
            if (parked(it->path())) it.disable_recursion_pending();
            continue;
        }
        if (it->path().filename() != wanted) continue;
        // A second match makes the result ambiguous, so nothing is returned at all.
        if (hit) return std::nullopt;
        hit = it->path();
    }
    return hit;
}

bool relocate_track(const fs::path& former, const fs::path& new_path, const LogFn& log,
                    bool backup) {
    std::error_code ec;
    if (_mixxx_running() || !fs::is_regular_file(new_path, ec)) return false;
    if (!mixxx_db_exists()) return false;
    if (backup) _backup_mixxx_db(log);
    const std::string location = location_text(new_path);
    const fs::path file(location);
    const bool changed = with_mixxx_write([&](sqlite::Connection& db) {
        // Refused so that two rows never share one location text.
        if (db.query_one("SELECT id FROM track_locations WHERE location = ?", {location})) {
            log(fmt::format("Not repaired — the new location is already a row in Mixxx: {}",
                            file.filename().string()));
            return false;
        }
        return db.execute(
                   "UPDATE track_locations SET location = ?, filename = ?, directory = ?, "
                   "filesize = ?, fs_deleted = 0, needs_verification = 0 WHERE location = ?",
                   {location, file.filename().string(), file.parent_path().string(),
                    static_cast<std::int64_t>(fs::file_size(file)), former.string()}) > 0;
    });
    if (changed) {
        log(fmt::format("Mixxx row repaired: {} → {}", file.filename().string(),
                        file.parent_path().string()));
    }
    return changed;
}

}  // namespace djcore::mixxxdb
