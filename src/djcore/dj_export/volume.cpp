#include <map>
#include <mutex>

#include "djcore/dj_export/export.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::dj_export {

namespace fs = std::filesystem;

VolumeInfo volume_of_path(const fs::path& path) {
    // Asking the system can mean running a program; a set has many files on few volumes.
    static std::mutex mu;
    static std::map<fs::path, std::string> names;

    const platform::PathVolume found = platform::volume_of_path(path);
    const fs::path mount = found.mount_point.empty() ? fs::path("/") : found.mount_point;
    std::lock_guard lock(mu);
    if (const auto it = names.find(mount); it != names.end()) return {it->second, mount};
    std::string name = mount == mount.root_path() ? "Macintosh HD" : mount.filename().string();
    if (found.name && !found.name->empty()) name = *found.name;
    names.emplace(mount, name);
    return {name, mount};
}

}  // namespace djcore::dj_export
