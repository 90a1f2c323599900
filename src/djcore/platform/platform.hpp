#pragma once
// Every fact that differs between macOS and Linux lives behind this header: folders, the
// programs that play, open and keep awake, Mixxx's whereabouts and the USB volumes.
// The *_for(Os, ...) functions are pure so both back ends can be checked on any machine.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace djcore::platform {

enum class Os { Linux, MacOS };

// The system this build runs on.
Os current_os();

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

struct Folders {
    std::filesystem::path home;
    std::filesystem::path app_support;     // "Korvel DJ": settings, logs, tools, runtime
    std::filesystem::path legacy_support;  // "Quillon": environments, caches, stores
    std::filesystem::path default_base;    // where set folders go by default
    std::filesystem::path mixxx_db;        // Mixxx's library database
};

// Derives every folder from HOME (and on Linux XDG_DATA_HOME) as `env` reports them.
Folders folders_for(Os os, const EnvLookup& env);
// The folders of this system from the process environment, read at each call.
Folders folders();

// A leading "~" of a path typed by the user stands for the home folder of folders().
std::filesystem::path expand_home(const std::string& typed);

// The processor architecture as the system names it ("x86_64", "aarch64", "arm64"); "" when
// the system will not say.
std::string machine_name();

// Where the product's runtime packs for one system and architecture are published.
std::string product_packs_url_for(Os os, std::string_view machine);
std::string product_packs_url();

// The running program's own file (symbolic links resolved); nothing when the system will not
// say.
std::optional<std::filesystem::path> program_path();

// Argument vectors of the platform's helper programs. An empty vector means "none here".
std::vector<std::string> preview_command_for(Os os, const std::filesystem::path& audio,
                                             const std::function<bool(const std::string&)>& has);
std::vector<std::string> keep_awake_command_for(Os os,
                                                const std::function<bool(const std::string&)>& has);
std::vector<std::string> open_command_for(Os os, const std::string& path_or_url);
std::vector<std::string> clear_quarantine_command_for(Os os, const std::filesystem::path& file);
std::vector<std::string> mixxx_running_command_for(Os os);  // macOS only: pgrep
// The package manager's command that installs rubberband, as the user should type it.
std::string rubberband_install_hint_for(Os os);

// Same for this system, looking programs up on PATH.
std::vector<std::string> preview_command(const std::filesystem::path& audio);
std::vector<std::string> keep_awake_command();
std::vector<std::string> open_command(const std::string& path_or_url);

// Opens a path or address with the desktop's default application; false when that failed.
bool open_with_desktop(const std::string& path_or_url);
// Removes the download quarantine flag where the system has one; the outcome is ignored.
void clear_quarantine(const std::filesystem::path& file);

// Whether Mixxx is running now. Linux: a process whose executable or command name is
// "mixxx" (under `proc_root`); macOS: pgrep on the application bundle.
bool mixxx_running();
bool linux_mixxx_running(const std::filesystem::path& proc_root);
// The Linux process name looked for: "mixxx", or KORVEL_MIXXX_PROCESS_NAME when set (tests run
// a stand-in Mixxx under a name of their own so parallel tests do not see each other's).
std::string mixxx_process_name();

struct Volume {
    std::filesystem::path path;  // mount point
    std::string name;            // as the file manager shows it
    double free_gb = 0.0;        // 10^9 bytes
    double total_gb = 0.0;
    std::string fs;  // file-system description, may be empty
};

// Writable removable volumes that could be a USB stick, sorted by path.
std::vector<Volume> removable_volumes();

// Linux: one line of /proc/mounts split into device, mount point and type, with the octal
// escapes of the kernel decoded.
struct MountEntry {
    std::string device;
    std::filesystem::path mount_point;
    std::string type;
};
std::vector<MountEntry> parse_proc_mounts(std::string_view text);
// Whether a Linux mount point is where desktops mount removable media.
bool is_removable_mount_point(const std::filesystem::path& mount_point);
// A readable description of a Linux file-system type ("vfat" -> "MS-DOS (FAT32)").
std::string describe_linux_fs(const std::string& type);
// The volume name of a mount: its file-system label, else the mount point's base name.
std::string linux_volume_name(const MountEntry& mount,
                              const std::filesystem::path& by_label_dir = "/dev/disk/by-label");

// The volume holding a file: its mount point (the path itself or its nearest ancestor that is
// one) and the volume's name as the file manager shows it. No name when it cannot be read, and
// on Linux none for the root file system, whose name is the caller's default.
struct PathVolume {
    std::filesystem::path mount_point;
    std::optional<std::string> name;
};
// Found in two steps: the mount point is cheap to find, the name may take a program run (macOS
// asks diskutil), so callers that see many files cache names per mount.
std::filesystem::path mount_point_of(const std::filesystem::path& path);
std::optional<std::string> volume_name_at(const std::filesystem::path& mount_point);
// Linux, from /proc/mounts entries: the last-mounted entry whose mount point holds `path`.
std::optional<MountEntry> mount_holding(const std::vector<MountEntry>& mounts,
                                        const std::filesystem::path& path);
PathVolume linux_volume_of_path(const std::vector<MountEntry>& mounts,
                                const std::filesystem::path& path,
                                const std::filesystem::path& by_label_dir = "/dev/disk/by-label");
// macOS: the trimmed text after "Volume Name:" in "diskutil info" output, when not empty.
std::optional<std::string> parse_diskutil_volume_name(std::string_view diskutil_output);

// macOS: the file-system description out of "diskutil info" output.
std::string parse_diskutil_fs(std::string_view diskutil_output);

}  // namespace djcore::platform
