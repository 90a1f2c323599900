/*
 * Brings an existing stick database onto the hashed analysis-folder layout. _migrate_anlz_layout
 * renames each track's analysis files into the folder its path hashes to, makes PPTH tags exact,
 * and returns file_path-to-old/new pairs. _patch_paths later applies those pairs to the serialized
 * export.pdb bytes in place. The same pairs also feed the library file.
 */
#include <fmt/format.h>

#include "djcore/pioneerdb/devicesql.hpp"
#include "djcore/pioneerdb/rbpdb/edit.hpp"
#include "djcore/pioneerdb/stickwrite.hpp"

namespace djcore::pioneerdb::stickwrite {

namespace fs = std::filesystem;

namespace {

// Removes an emptied old folder, apart from macOS's "._" shadow files.
void drop_if_only_shadows(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> shadows;
    // The first entry that is not a "._" file returns with the folder left as it is. An empty
    // folder is removed too.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().filename().string().rfind("._", 0) != 0) return;
        shadows.push_back(e.path());
    }
    for (const auto& s : shadows) fs::remove(s, ec);
    fs::remove(folder, ec);
}

}  // namespace

FixMap _migrate_anlz_layout(const fs::path& usb, rbpdb::PdbEditor& editor, const LogFn& log) {
    FixMap fixes;
    int moved = 0, missing = 0, fixed = 0;
    for (const auto& row : editor.db().tracks()) {
        const std::string& path = row.file_path();
        const std::string& old = row.analyze_path();
        // A row already in its hashed folder is where the player looks; its stem may differ
        // from what anlz_slot would choose now (a colliding neighbour), and that is fine.
        if (!old.empty() && folder_of(old) == anlz_dir_rel(path)) continue;
        // anlz_slot may reuse a numbered slot whose PPTH already names this track.
        const std::string neu = anlz_slot(usb, path);
        const fs::path old_dir = on_stick(usb, folder_of(old));
        // For an empty old path, the stem and folder are never used to find files: the exists test
        // below is skipped.
        const std::string old_stem = old.empty() ? "ANLZ0000" : stem_of(old);
        const fs::path new_dir = on_stick(usb, folder_of(neu));
        const std::string new_stem = stem_of(neu);
        if (old != neu) {
            // Recorded even when no old files exist, so the database still gets the new path. Such
            // tracks count as missing rather than moved.
            fixes[path] = {old, neu};
            std::error_code ec;
            if (!old.empty() && fs::exists(old_dir / (old_stem + ".DAT"), ec)) {
                fs::create_directories(new_dir);
                for (const char* ext : ANLZ_EXTS) {
                    // Each extension is moved on its own when present, keeping the stem pairing
                    // between old and new names.
                    const fs::path from = old_dir / (old_stem + "." + ext);
                    if (fs::exists(from, ec)) fs::rename(from, new_dir / (new_stem + "." + ext));
                }
                ++moved;
                drop_if_only_shadows(old_dir);
            } else {
                ++missing;
            }
        }
        for (const char* ext : ANLZ_EXTS) {
            const fs::path file = new_dir / (new_stem + "." + ext);
            const auto ppth = anlz_ppth(file);
            // A tag is rewritten only when it differs byte for byte but matches after _norm. That
            // makes it exact without taking over a file that belongs to another track.
            if (ppth && *ppth != path && _norm(*ppth) == _norm(path)) {
                rewrite_ppth(file, path);
                ++fixed;
            }
        }
    }
    if ((!fixes.empty() || fixed > 0) && log) {
        log(
            fmt::format("  ANLZ-lay-out bijgewerkt naar gehashte mappen: {} tracks ({} verhuisd, "
                        "{} zonder oude analyse — wordt opnieuw gemaakt als de track meedoet); "
                        "{} PPTH-tags exact gemaakt",
                        fixes.size(), moved, missing, fixed));
    }
    return fixes;
}

// Patching in place only works because a replacement of equal length leaves every other offset in
// the file valid.
std::string _patch_paths(std::string bytes, const FixMap& fixes, const LogFn& log) {
    const auto warn = [&](std::string_view what, const std::string& path) {
        if (log) log(fmt::format("  WAARSCHUWING: {}'{}'", what, path));
    };
    for (const auto& [path, fix] : fixes) {
        const std::string old_enc = encode_string(fix.old_path);
        const std::string new_enc = encode_string(fix.new_path);
        if (old_enc.size() != new_enc.size()) {
            warn("analyze_path-lengte verschilt, niet gepatcht: ", path);
            continue;
        }
        const std::string path_enc = encode_string(path);
        const auto at = bytes.find(path_enc);
        // The encoded file_path must occur exactly once, or the row cannot be pinned down.
        if (at == std::string::npos || bytes.find(path_enc, at + 1) != std::string::npos) {
            warn("file_path niet uniek in export.pdb, analyze_path niet gepatcht: ", path);
            continue;
        }
        // The search starts at most 1200 bytes before the file_path. The loop keeps the last
        // occurrence that ends at or before it, which is the nearest one preceding the file_path.
        const std::size_t from = at > 1200 ? at - 1200 : 0;
        std::size_t found = std::string::npos;
        for (std::size_t pos = bytes.find(old_enc, from);
             pos != std::string::npos && pos + old_enc.size() <= at;
             pos = bytes.find(old_enc, pos + 1)) {
            found = pos;
        }
        if (found == std::string::npos) {
            warn("oude analyze_path niet gevonden bij ", path);
            continue;
        }
        bytes.replace(found, new_enc.size(), new_enc);
    }
    return bytes;
}

}  // namespace djcore::pioneerdb::stickwrite
