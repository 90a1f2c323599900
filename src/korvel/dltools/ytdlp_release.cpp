/*
 * Picks the yt-dlp release file for a platform and reads that file's SHA-256 from the release's
 * checksum list.
 */
#include "korvel/dltools/ytdlp_release.hpp"

#include <sstream>
#include <vector>

namespace korvel::dltools {

std::string ytdlp_asset(djcore::platform::Os os, std::string_view machine, bool has_python310) {
    if (os == djcore::platform::Os::MacOS) return "yt-dlp_macos";
    if (has_python310) return "yt-dlp";
    // On any OS other than macOS, every machine name besides the two ARM spellings gets the x86-64
    // build.
    return machine == "aarch64" || machine == "arm64" ? "yt-dlp_linux_aarch64" : "yt-dlp_linux";
}

std::optional<std::string> expected_digest(std::string_view checksums, std::string_view asset) {
    std::optional<std::string> found;
    std::istringstream lines{std::string(checksums)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string w; words >> w;) parts.push_back(w);
        // Lines that do not split into exactly two words are ignored. A later matching line
        // overwrites an earlier one.
        if (parts.size() == 2 && parts[1] == asset) found = parts[0];
    }
    return found;
}

}  // namespace korvel::dltools
