/*
 * Writes an m3u8 playlist into the folder, atomically. Files whose resolved parent is the folder
 * get a bare name, and all others get an absolute path.
 */
#include "djcore/analyze/m3u8.hpp"

#include "djcore/common/atomic_file.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::analyze {

namespace fs = std::filesystem;

void _write_m3u(const fs::path& folder, const std::string& name,
                const std::vector<fs::path>& files) {
    const std::vector<fs::path> list = files.empty() ? tools::_audio_files(folder) : files;
    std::error_code ec;
    const fs::path home = fs::weakly_canonical(folder, ec);
    std::string text = "#EXTM3U\n";
    for (const auto& f : list) {
        // Both sides are canonicalised, so relative or symlinked paths still match.
        const fs::path parent = fs::weakly_canonical(f.parent_path(), ec);
        if (parent == home) {
            text += f.filename().string();
        } else {
            text += fs::absolute(f, ec).string();
        }
        text += '\n';
    }
    write_file_atomic(folder / name, text);
}

}  // namespace djcore::analyze
