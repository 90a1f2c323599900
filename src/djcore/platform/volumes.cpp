/*
 * Lists the writable removable volumes of the current system. On Linux it parses the mount table
 * and keeps mount points under /media/, /run/media/ or /mnt/. Each is named from its
 * /dev/disk/by-label link, or else from the mount point's last component, and its file system type
 * is put in readable form. On macOS it scans /Volumes for entries on a different device from their
 * parent, skips the root and system installations, and asks diskutil for the file system. Both
 * fill in free and total space from statvfs.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/process.hpp"

namespace djcore::platform {

namespace fs = std::filesystem;

namespace {

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}
bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// /proc/mounts writes blanks, tabs, line breaks and backslashes as \ooo (octal).
std::string decode_mount_escapes(const std::string& field) {
    // Example: "/media/My\040Disk" becomes "/media/My Disk". The backslash and the three octal
    // digits 040 (32) become one byte, and i skips past the digits. A backslash without three
    // octal digits after it is copied unchanged.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
            is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// udev writes blanks and slashes in /dev/disk/by-label names as \xNN (hex).
std::string decode_udev_escapes(const std::string& name) {
    std::string out;
    // Example: "My\x20Disk" becomes "My Disk". The two hex digits 20 give byte 32, and i advances
    // past the x and both digits. Any other backslash is copied unchanged.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && is_hex(name[i + 2]) &&
            is_hex(name[i + 3])) {
            out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// If statvfs fails, the space fields are left untouched. The values are decimal gigabytes:
// 1,000,000 available fragments of 4096 bytes give free_gb 4.096.
void fill_space(Volume& v) {
    struct statvfs st {};
    if (::statvfs(v.path.c_str(), &st) != 0) return;
    const double unit = static_cast<double>(st.f_frsize);
    v.free_gb = static_cast<double>(st.f_bavail) * unit / 1e9;
    v.total_gb = static_cast<double>(st.f_blocks) * unit / 1e9;
}

bool writable(const fs::path& p) {
    return ::access(p.c_str(), W_OK) == 0;
}

// A mount table that cannot be read yields an empty list rather than an error.
std::vector<Volume> linux_volumes() {
    std::vector<Volume> out;
    std::string text;
    try {
        text = read_file("/proc/mounts");
    } catch (const std::exception&) {
        return out;
    }
    for (const auto& m : parse_proc_mounts(text)) {
        // Mounts outside the removable roots, and mounts this process cannot write to, are left
        // out.
        if (!is_removable_mount_point(m.mount_point) || !writable(m.mount_point)) continue;
        Volume v;
        v.path = m.mount_point;
        v.name = linux_volume_name(m);
        v.fs = describe_linux_fs(m.type);
        fill_space(v);
        out.push_back(std::move(v));
    }
    // Sorted by path so the order does not depend on the order of the mount table.
    std::sort(out.begin(), out.end(),
              [](const Volume& a, const Volume& b) { return a.path < b.path; });
    return out;
}

std::vector<Volume> macos_volumes() {
    std::vector<Volume> out;
    std::error_code ec;
    std::vector<fs::path> entries;
    // If /Volumes cannot be read, ec is set and the loop runs zero times.
    for (const auto& e : fs::directory_iterator("/Volumes", ec)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& p : entries) {
        const std::string name = p.filename().string();
        // Hidden entries are skipped.
        if (name.empty() || name[0] == '.') continue;
        struct stat self {
        }, parent{};
        if (::stat(p.c_str(), &self) != 0 || ::stat(p.parent_path().c_str(), &parent) != 0)
            continue;
        if (self.st_dev == parent.st_dev) continue;  // not a mount point
        // An entry that resolves to the root itself is skipped.
        if (fs::equivalent(p, "/", ec)) continue;
        // A volume holding System/Library is a system installation and is not offered.
        if (fs::exists(p / "System" / "Library", ec)) continue;
        if (!writable(p)) continue;
        Volume v;
        v.path = p;
        v.name = name;
        fill_space(v);
        // If diskutil fails or exceeds its 10-second limit, the volume is still listed, only
        // without a file system description.
        try {
            process::RunOptions opts;
            opts.timeout = 10;
            v.fs = parse_diskutil_fs(process::_run({"diskutil", "info", p.string()}, opts).out);
        } catch (const std::exception&) {
        }
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace

std::vector<MountEntry> parse_proc_mounts(std::string_view text) {
    std::vector<MountEntry> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mount_point, type;
        // Lines with fewer than three fields are skipped. The fields after the type are ignored,
        // and the type is not unescaped.
        if (!(fields >> device >> mount_point >> type)) continue;
        out.push_back({decode_mount_escapes(device), decode_mount_escapes(mount_point), type});
    }
    return out;
}

bool is_removable_mount_point(const fs::path& mount_point) {
    // Normalising first means "/mnt/../etc" becomes "/etc" and is rejected. The strict size check
    // rejects the roots themselves: "/media/" is rejected, "/media/usb" is accepted.
    const auto s = mount_point.lexically_normal().string();
    for (const std::string root : {"/media/", "/run/media/", "/mnt/"}) {
        if (s.size() > root.size() && s.compare(0, root.size(), root) == 0) return true;
    }
    return false;
}

std::string describe_linux_fs(const std::string& type) {
    if (type == "vfat" || type == "msdos") return "MS-DOS (FAT32)";
    if (type == "exfat") return "ExFAT";
    if (type == "hfsplus") return "Mac OS Extended (HFS+)";
    // fuseblk, the type reported for FUSE block mounts, is shown as NTFS. Unknown types pass
    // through unchanged.
    if (type == "ntfs" || type == "ntfs3" || type == "fuseblk") return "NTFS";
    return type;
}

// The first label link that resolves to the same device as mount.device names the volume, with
// udev escapes decoded. If the device cannot be resolved, or no label matches, the name falls back
// to the mount point.
std::string linux_volume_name(const MountEntry& mount, const fs::path& by_label_dir) {
    std::error_code ec;
    const fs::path device = fs::weakly_canonical(mount.device, ec);
    if (!ec) {
        for (const auto& e : fs::directory_iterator(by_label_dir, ec)) {
            std::error_code link_ec;
            if (fs::weakly_canonical(e.path(), link_ec) == device && !link_ec) {
                return decode_udev_escapes(e.path().filename().string());
            }
        }
    }
    const auto base = mount.mount_point.filename().string();
    // filename() is empty for a path ending in "/", so the whole path is used then.
    return base.empty() ? mount.mount_point.string() : base;
}

std::string parse_diskutil_fs(std::string_view output) {
    std::istringstream in{std::string(output)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("File System Personality:") == std::string::npos &&
            line.find("Type (Bundle):") == std::string::npos) {
            continue;
        }
        // The first line with either key wins. "   File System Personality:  APFS" yields "APFS",
        // and output without either key yields "".
        const auto colon = line.find(':');
        return strip(line.substr(colon + 1));
    }
    return "";
}

// Every system other than macOS takes the Linux path.
std::vector<Volume> removable_volumes() {
    return current_os() == Os::MacOS ? macos_volumes() : linux_volumes();
}

}  // namespace djcore::platform
