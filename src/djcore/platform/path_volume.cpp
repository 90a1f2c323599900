/*
 * Finds the mount point and the volume name that hold a path. On Linux both come from /proc/mounts
 * entries, matched component by component. On macOS the mount point is found by walking up until
 * the device number changes, and the name is read from diskutil output.
 */
#include <sys/stat.h>

#include <sstream>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/process.hpp"

namespace djcore::platform {

namespace fs = std::filesystem;

namespace {

fs::path absolute_normal(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    // When no absolute form can be built, the path is normalised as given.
    if (ec) abs = path;
    return abs.lexically_normal();
}

bool holds(const fs::path& mount_point, const fs::path& path) {
    auto m = mount_point.begin();
    auto p = path.begin();
    // Components compare whole, so "/media/usb" holds "/media/usb/a" but not "/media/usb2".
    for (; m != mount_point.end(); ++m, ++p) {
        if (m->empty()) continue;  // a trailing slash
        if (p == path.end() || *m != *p) return false;
    }
    return true;
}

std::size_t depth(const fs::path& p) {
    return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
}

// macOS has no /proc/mounts: a mount point is where the device number changes going up.
fs::path macos_mount_point(const fs::path& path) {
    fs::path cur = absolute_normal(path);
    struct stat st {};
    // Steps up past parts that do not exist yet, so a path that is about to be created still finds
    // its volume.
    while (::stat(cur.c_str(), &st) != 0 && cur.has_parent_path() && cur != cur.root_path()) {
        cur = cur.parent_path();
    }
    while (cur != cur.root_path() && cur.has_parent_path()) {
        struct stat self {
        }, parent{};
        if (::stat(cur.c_str(), &self) != 0 || ::stat(cur.parent_path().c_str(), &parent) != 0)
            break;
        // A change of st_dev between a folder and its parent makes the folder a mount point.
        // Reaching the root without one gives "/".
        if (self.st_dev != parent.st_dev) return cur;
        cur = cur.parent_path();
    }
    return "/";
}

std::optional<std::string> macos_volume_name(const fs::path& mount_point) {
    try {
        process::RunOptions opts;
        opts.timeout = 10;
        const auto r = process::_run({"diskutil", "info", mount_point.string()}, opts);
        if (r.returncode == 0) return parse_diskutil_volume_name(r.out);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<MountEntry> current_mounts() {
    try {
        // If /proc/mounts cannot be read there are no entries, and callers then fall back to "/".
        return parse_proc_mounts(read_file("/proc/mounts"));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::optional<MountEntry> mount_holding(const std::vector<MountEntry>& mounts,
                                        const fs::path& path) {
    const fs::path p = absolute_normal(path);
    std::optional<MountEntry> best;
    for (const auto& m : mounts) {
        const fs::path mp = m.mount_point.lexically_normal();
        // The deepest mount point holding the path wins: for /media/usb/x, /media/usb (3
        // components) beats / (1).
        if (!mp.is_absolute() || !holds(mp, p)) continue;
        // Later lines of /proc/mounts shadow earlier ones at the same place.
        if (!best || depth(mp) >= depth(best->mount_point.lexically_normal())) best = m;
    }
    return best;
}

PathVolume linux_volume_of_path(const std::vector<MountEntry>& mounts, const fs::path& path,
                                const fs::path& by_label_dir) {
    const auto m = mount_holding(mounts, path);
    if (!m) return {"/", std::nullopt};
    PathVolume v{m->mount_point.lexically_normal(), std::nullopt};
    // The root mount gets no name here, which leaves the caller's default.
    if (v.mount_point == v.mount_point.root_path()) return v;
    v.name = linux_volume_name(*m, by_label_dir);
    return v;
}

std::optional<std::string> parse_diskutil_volume_name(std::string_view output) {
    std::istringstream in{std::string(output)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("Volume Name:") == std::string::npos) continue;
        // Takes the text after the first colon, trimmed; a blank name gives nothing rather than
        // "".
        std::string name = strip(line.substr(line.find(':') + 1));
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

fs::path mount_point_of(const fs::path& path) {
    if (current_os() == Os::MacOS) return macos_mount_point(path);
    const auto m = mount_holding(current_mounts(), path);
    return m ? m->mount_point.lexically_normal() : fs::path("/");
}

std::optional<std::string> volume_name_at(const fs::path& mount_point) {
    if (current_os() == Os::MacOS) return macos_volume_name(mount_point);
    return linux_volume_of_path(current_mounts(), mount_point).name;
}

}  // namespace djcore::platform
