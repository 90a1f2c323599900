#include "djcore/tools/unreadable.hpp"

#include "djcore/tools/files.hpp"
#include "djcore/tools/probes.hpp"

namespace djcore::tools {

namespace fs = std::filesystem;

std::vector<std::string> set_aside_unreadable(const fs::path& folder, const LogFn& log) {
    std::vector<std::string> moved;
    const fs::path aside = folder / NOT_AUDIO_DIR;
    for (const auto& file : _audio_files(folder)) {
        if (_decodes_as_audio(file)) continue;
        const std::string name = file.filename().string();
        std::error_code ec;
        fs::create_directories(aside, ec);
        const fs::path dest = distinct_path(aside / name, [](const fs::path& p) {
            std::error_code exists_ec;
            return fs::exists(p, exists_ec);
        });
        fs::rename(file, dest, ec);
        if (ec) {
            log("Cannot read " + name + " as audio, and it could not be moved aside (" +
                ec.message() + ") — remove it from the set folder yourself.");
            continue;
        }
        log("Cannot read " + name + " as audio — left out of the set.");
        moved.push_back(name);
    }
    return moved;
}

}  // namespace djcore::tools
