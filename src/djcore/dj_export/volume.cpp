/*
 * Caches volume names per mount point behind a mutex. One process-wide cache serves every
 * volume_of_path call.
 */
#include <map>
#include <mutex>

#include "djcore/dj_export/export.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::dj_export {

namespace fs = std::filesystem;

VolumeNames::VolumeNames(NameAt name_at) : name_at_(std::move(name_at)) {}

VolumeInfo VolumeNames::lookup(const fs::path& found_mount) {
    const fs::path mount = found_mount.empty() ? fs::path("/") : found_mount;
    // name_at runs while the lock is held, so concurrent lookups wait for it to finish.
    std::lock_guard lock(mu_);
    if (const auto it = names_.find(mount); it != names_.end()) return {it->second, mount};
    std::string name = mount == mount.root_path() ? "Macintosh HD" : mount.filename().string();
    // A non-empty name from the system replaces the default. Either way the name is cached, so a
    // failed lookup is never retried.
    if (const auto found = name_at_(mount); found && !found->empty()) name = *found;
    names_.emplace(mount, name);
    return {name, mount};
}

VolumeInfo volume_of_path(const fs::path& path) {
    static VolumeNames names(platform::volume_name_at);
    return names.lookup(platform::mount_point_of(path));
}

}  // namespace djcore::dj_export
