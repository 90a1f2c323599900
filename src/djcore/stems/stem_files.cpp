/*
 * Recognises stem files by their ".stem.mp4" suffix: is_stem_file checks a single path, and
 * list_stems collects the stem files of a set's "stems" folder along with their bare names.
 */
#include "djcore/stems/stem_files.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace djcore::stems {

namespace fs = std::filesystem;

bool is_stem_file(const fs::path& path) {
    std::string name = path.filename().string();
    const std::string_view suffix = STEM_SUFFIX;
    // A name shorter than the suffix cannot match; a name that is exactly ".stem.mp4" does.
    if (name.size() < suffix.size()) return false;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.ends_with(suffix);
}

std::optional<std::vector<StemFile>> list_stems(const fs::path& set_folder) {
    const fs::path folder = set_folder / "stems";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    const std::string_view suffix = STEM_SUFFIX;
    std::vector<StemFile> out;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        // Here the suffix match is case-sensitive and the name must be longer than the suffix, so
        // every listed name is non-empty.
        if (n.size() > suffix.size() && n.ends_with(suffix)) {
            out.push_back({e.path(), n.substr(0, n.size() - suffix.size())});
        }
    }
    // All entries share one folder, so sorting by path gives file-name order.
    std::sort(out.begin(), out.end(),
              [](const StemFile& a, const StemFile& b) { return a.path < b.path; });
    return out;
}

}  // namespace djcore::stems
