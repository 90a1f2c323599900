/*
 * Gathers audio files from a mix of folders and single files and copies them into a set folder.
 * collect_local_audio flattens the inputs into one list without duplicates by resolved path.
 * stage_local_set then copies each file that is neither already inside the set folder nor present
 * there with the same name and size. Finally it reports how many audio files the set folder holds.
 */
#include "djcore/enrich/local_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "djcore/tools/files.hpp"

namespace djcore::enrich {

namespace fs = std::filesystem;

namespace {}  // namespace

std::vector<fs::path> collect_local_audio(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& f) {
        std::error_code ec;
        const fs::path real = fs::canonical(f, ec);
        // Files are deduplicated by canonical path, so a file given twice, or once through a
        // symlink, is kept once under its first spelling. A path that cannot be resolved is its
        // own key.
        if (seen.insert(ec ? f : real).second) out.push_back(f);
    };
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> files;
            // Only the folder's own entries are read, not subfolders. Dot-files are skipped, and
            // the names are sorted so the order does not depend on the file system.
            for (const auto& e : fs::directory_iterator(p, ec)) {
                std::error_code t;
                if (e.is_regular_file(t) &&
                    tools::has_audio_ext_any_case(e.path().filename().string()) &&
                    e.path().filename().string()[0] != '.') {
                    files.push_back(e.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const auto& f : files) add(f);
        } else if (fs::is_regular_file(p, ec)) {
            add(p);
        }
    }
    return out;
}

std::pair<int, int> stage_local_set(const std::vector<fs::path>& paths, const fs::path& set_dir,
                                    const LogFn& log, const ProgressFn& progress) {
    const auto files = collect_local_audio(paths);
    fs::create_directories(set_dir);
    const fs::path real_set = fs::canonical(set_dir);
    int copied = 0;
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        const fs::path& f = files[static_cast<std::size_t>(i)];
        std::error_code ec;
        // Files already inside the set folder are not copied onto themselves. A source that cannot
        // be resolved gives an empty path, which never matches, so it is copied.
        if (fs::canonical(f, ec).parent_path() != real_set) {
            const fs::path target = set_dir / f.filename();
            // A same-named file of equal size counts as staged; one of any other size is copied
            // again.
            if (!(fs::exists(target, ec) && fs::file_size(target, ec) == fs::file_size(f))) {
                // Copy errors end the flow: a half-staged set must not look complete, and a
                // copy cut short never stands under the track's name.
                tools::copy_into_place(f, target, ".part");
                ++copied;
            }
        }
        if (progress) progress(i + 1, n);
    }
    // Counts every audio file in the folder, including ones staged earlier, so it can exceed the
    // number of files given.
    const int in_set = static_cast<int>(tools::_audio_files(set_dir).size());
    log(fmt::format("{} file(s) in the set folder ({} copied): {}", in_set, copied,
                    set_dir.string()));
    return {in_set, copied};
}

}  // namespace djcore::enrich
