/*
 * Builds a map from normalised track keys to existing audio files under a base folder, then uses
 * it to split requests into new ones and duplicates. The walk recurses through subfolders in name
 * order without following symlinked folders. The excluded folder and folders named club, stems or
 * samples add none of their own files, but their subfolders are still walked. Keys are made by
 * _norm_track, the same function the download chain uses, so a file stem and a request with the
 * same words meet.
 */
#include "djcore/download/library_index.hpp"

#include <algorithm>

#include "djcore/common/unicode.hpp"
#include "djcore/download/names.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::download {

namespace fs = std::filesystem;

namespace {

bool skipped_folder_name(const fs::path& dir) {
    const std::string name = dir.filename().string();
    // Only the folder's own name is compared, with exact case, so "Club" is still indexed.
    return name == "club" || name == "stems" || name == "samples";
}

// Top-down, files of a folder before its subfolders, both in name order (stable results).
void walk(const fs::path& dir, const std::optional<fs::path>& excluded, TrackIndex& index) {
    std::vector<fs::path> files, dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::error_code type_ec;
        if (e.is_directory(type_ec) && !e.is_symlink(type_ec)) {
            dirs.push_back(e.path());
        } else if (e.is_regular_file(type_ec)) {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    // equivalent compares the folders on disk, not as strings. If it reports an error, it returns
    // false and the folder is indexed.
    const bool index_files =
        !(excluded && fs::equivalent(dir, *excluded, ec)) && !skipped_folder_name(dir);
    if (index_files) {
        for (const auto& f : files) {
            if (!tools::has_audio_ext_any_case(f.filename().string())) continue;
            const std::string key = _norm_track("", tags::strip_order_prefix(f.stem().string()));
            // emplace keeps the first path for a key. Because files come before subfolders,
            // base/a.mp3 wins over base/x/a.mp3.
            if (!key.empty()) index.emplace(key, f);
        }
    }
    for (const auto& d : dirs) walk(d, excluded, index);
}

// Removes blanks and dashes at both ends, so a missing artist turns " - Title" into "Title", and
// two empty parts give "".
std::string trim_dashes(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" -");
    if (b == std::string::npos) return "";
    const std::size_t e = text.find_last_not_of(" -");
    return text.substr(b, e - b + 1);
}

}  // namespace

TrackIndex existing_track_index(const fs::path& base, const std::optional<fs::path>& excluded) {
    TrackIndex index;
    std::error_code ec;
    if (fs::is_directory(base, ec)) walk(base, excluded, index);
    return index;
}

KnownSplit filter_known(const std::vector<input::TrackRequest>& requests, const TrackIndex& index,
                        const LogFn& log) {
    KnownSplit split;
    for (const auto& r : requests) {
        const std::string key = _norm_track(r.artist.value_or(""), r.title.value_or(""));
        // An empty key never matches, so such a request is always downloaded.
        auto it = key.empty() ? index.end() : index.find(key);
        if (it != index.end()) {
            split.duplicates.emplace_back(r, it->second);
        } else {
            split.to_download.push_back(r);
        }
    }
    if (!split.duplicates.empty()) {
        log("Dedup: " + std::to_string(split.duplicates.size()) +
            " track(s) already in the library — download skipped, they will still be added to "
            "the Mixxx playlist:");
        for (const auto& [r, path] : split.duplicates) {
            const std::string label =
                ucut(trim_dashes(r.artist.value_or("") + " - " + r.title.value_or("")), 50);
            log("  ↷ " + label + " (in '" + path.parent_path().filename().string() + "')");
        }
    }
    return split;
}

}  // namespace djcore::download
