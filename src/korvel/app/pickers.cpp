/*
 * Builds what the file pickers get: the folder a picker opens at, and the audio filter's name and
 * globs, both made from the shared list of audio endings.
 */
#include "korvel/app/pickers.hpp"

#include <cctype>

#include "djcore/tools/files.hpp"

namespace korvel {

namespace fs = std::filesystem;

fs::path picker_start_folder(const std::string& wanted, const fs::path& home) {
    std::error_code ec;
    // An empty, missing or unreadable path falls back to home; the error_code form keeps a failed
    // check from throwing.
    if (!wanted.empty() && fs::is_directory(wanted, ec)) return wanted;
    return home;
}

std::string audio_filter_name() {
    std::string globs;
    for (const auto ext : djcore::tools::AUDIO_EXT) {
        if (!globs.empty()) globs += ';';
        globs += '*';
        globs += ext;
    }
    return "Audio (" + globs + ")";
}

std::vector<std::string> audio_filter_patterns() {
    std::vector<std::string> out;
    for (const auto ext : djcore::tools::AUDIO_EXT) {
        std::string glob = "*";
        for (const char c : ext) {
            const auto u = static_cast<unsigned char>(c);
            // Each letter becomes a bracket pair whatever its case in the list; dots and digits
            // stay as they are.
            if (std::isalpha(u)) {
                glob += '[';
                glob += static_cast<char>(std::tolower(u));
                glob += static_cast<char>(std::toupper(u));
                glob += ']';
            } else {
                glob += c;
            }
        }
        out.push_back(glob);
    }
    return out;
}

}  // namespace korvel
