#pragma once
// The stem files of a set: "<set>/stems/<name>.stem.mp4".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace djcore::stems {

inline constexpr const char* STEM_SUFFIX = ".stem.mp4";

struct StemFile {
    std::filesystem::path path;
    std::string name;  // the file name without ".stem.mp4"
};

// Whether the file's name ends in ".stem.mp4", in any letter case.
bool is_stem_file(const std::filesystem::path& path);

// Nothing when the set has no "stems" folder; else its stem files sorted by name.
std::optional<std::vector<StemFile>> list_stems(const std::filesystem::path& set_folder);

}  // namespace djcore::stems
