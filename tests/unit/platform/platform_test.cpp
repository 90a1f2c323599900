/*
 * Checks the platform layer through pure functions that take the operating system and a lookup or
 * predicate as arguments, so the macOS and Linux answers are both tested on one host without
 * reading the real environment. Folder paths come from HOME and, on Linux, an absolute
 * XDG_DATA_HOME. Command builders get a predicate saying which programs exist. Mount, label and
 * diskutil parsers receive text or a folder the test prepares. Only the Mixxx check looks at the
 * live /proc, where it runs a copy of sleep under the fake name and polls until it shows up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"
#include "support/fake_mixxx.hpp"
#include "support/temp_home.hpp"

using namespace djcore::platform;
namespace fs = std::filesystem;

namespace {

// Copies vars into the closure, so the lookup outlives the map passed in; unknown names give
// nullopt, as an unset variable would.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(PlatformFolders, DeriveFromHomeAndXdgOnEachSystem) {
    const auto mac = folders_for(Os::MacOS, fake_env({{"HOME", "/Users/dj"}}));
    EXPECT_EQ(mac.app_support, "/Users/dj/Library/Application Support/Korvel DJ");
    EXPECT_EQ(mac.legacy_support, "/Users/dj/Library/Application Support/Quillon");
    EXPECT_EQ(mac.default_base, "/Users/dj/Music/Korvel DJ");
    EXPECT_EQ(mac.mixxx_db,
              "/Users/dj/Library/Containers/org.mixxx.mixxx/Data/Library/Application "
              "Support/Mixxx/mixxxdb.sqlite");

    const auto lin = folders_for(Os::Linux, fake_env({{"HOME", "/home/dj"}}));
    EXPECT_EQ(lin.app_support, "/home/dj/.local/share/Korvel DJ");
    EXPECT_EQ(lin.legacy_support, "/home/dj/.local/share/Quillon");
    EXPECT_EQ(lin.default_base, "/home/dj/Music/Korvel DJ");
    EXPECT_EQ(lin.mixxx_db, "/home/dj/.mixxx/mixxxdb.sqlite");

    const auto xdg =
        folders_for(Os::Linux, fake_env({{"HOME", "/home/dj"}, {"XDG_DATA_HOME", "/data"}}));
    // An absolute XDG_DATA_HOME takes the place of HOME/.local/share.
    EXPECT_EQ(xdg.app_support, "/data/Korvel DJ");
    // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
    const auto rel =
        folders_for(Os::Linux, fake_env({{"HOME", "/home/dj"}, {"XDG_DATA_HOME", "data"}}));
    EXPECT_EQ(rel.app_support, "/home/dj/.local/share/Korvel DJ");
}

TEST(PlatformCommands, EachSystemUsesItsOwnPrograms) {
    // Predicates for which programs are found: none at all, or exactly one name.
    const auto none = [](const std::string&) { return false; };
    const auto only = [](std::string name) {
        return [name](const std::string& p) { return p == name; };
    };
    // macOS uses afplay even when no program is reported; Linux picks whichever of ffplay or
    // paplay exists and gives an empty command when neither does.
    EXPECT_EQ(preview_command_for(Os::MacOS, "/a.mp3", none),
              (std::vector<std::string>{"afplay", "/a.mp3"}));
    EXPECT_EQ(preview_command_for(Os::Linux, "/a.mp3", only("ffplay")).front(), "ffplay");
    EXPECT_EQ(preview_command_for(Os::Linux, "/a.mp3", only("paplay")),
              (std::vector<std::string>{"paplay", "/a.mp3"}));
    EXPECT_TRUE(preview_command_for(Os::Linux, "/a.mp3", none).empty());
    EXPECT_EQ(keep_awake_command_for(Os::MacOS, none),
              (std::vector<std::string>{"/usr/bin/caffeinate", "-i"}));
    EXPECT_TRUE(keep_awake_command_for(Os::Linux, none).empty());
    EXPECT_EQ(open_command_for(Os::Linux, "/x").front(), "xdg-open");
    EXPECT_EQ(open_command_for(Os::MacOS, "/x").front(), "open");
    EXPECT_EQ(clear_quarantine_command_for(Os::MacOS, "/t/yt-dlp"),
              (std::vector<std::string>{"xattr", "-d", "com.apple.quarantine", "/t/yt-dlp"}));
    EXPECT_TRUE(clear_quarantine_command_for(Os::Linux, "/t/yt-dlp").empty());
    EXPECT_EQ(mixxx_running_command_for(Os::MacOS),
              (std::vector<std::string>{"pgrep", "-f", "Mixxx.app"}));
}

TEST(PlatformVolumes, MountTableParsingAndRemovableFilter) {
    // \040 stands for a space in the mount point; the one-field garbage line is dropped, leaving
    // four entries.
    const auto mounts = parse_proc_mounts(
        "/dev/vda1 / ext4 rw 0 0\n"
        "/dev/sdb1 /media/dj/MY\\040STICK vfat rw,nosuid 0 0\n"
        "/dev/sdc1 /run/media/dj/CDJ exfat rw 0 0\n"
        "tmpfs /media tmpfs rw 0 0\n"
        "garbage\n");
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[1].mount_point, "/media/dj/MY STICK");
    EXPECT_EQ(mounts[1].type, "vfat");
    EXPECT_FALSE(is_removable_mount_point(mounts[0].mount_point));
    EXPECT_TRUE(is_removable_mount_point(mounts[1].mount_point));
    EXPECT_TRUE(is_removable_mount_point(mounts[2].mount_point));
    EXPECT_FALSE(is_removable_mount_point(mounts[3].mount_point));  // /media itself
    // Known Linux types get descriptive names; other types pass through as given.
    EXPECT_EQ(describe_linux_fs("vfat"), "MS-DOS (FAT32)");
    EXPECT_EQ(describe_linux_fs("exfat"), "ExFAT");
    EXPECT_EQ(describe_linux_fs("ext4"), "ext4");
}

TEST(PlatformVolumes, VolumeNameIsTheLabelElseTheMountFolder) {
    korvel_test::TempDir dir;
    // A fake device file and a by-label folder whose link name writes the space as \x20.
    korvel_test::write_text(dir.path() / "dev/sdb1", "");
    fs::create_directories(dir.path() / "by-label");
    fs::create_symlink(dir.path() / "dev/sdb1", dir.path() / "by-label/DJ\\x20SET");
    const MountEntry labelled{(dir.path() / "dev/sdb1").string(), "/media/dj/sdb1", "vfat"};
    // The label is the name of the link pointing at the device, unescaped.
    EXPECT_EQ(linux_volume_name(labelled, dir.path() / "by-label"), "DJ SET");
    const MountEntry plain{(dir.path() / "dev/sdc1").string(), "/media/dj/STICK", "vfat"};
    // sdc1 has no label link, so the name is the last part of its mount point.
    EXPECT_EQ(linux_volume_name(plain, dir.path() / "by-label"), "STICK");
}

TEST(PlatformVolumes, DiskutilDescription) {
    // The File System Personality line is preferred to Type (Bundle); with neither the result is
    // empty.
    EXPECT_EQ(parse_diskutil_fs("   Device Node:  /dev/disk4s1\n"
                                "   File System Personality:   MS-DOS FAT32\n"
                                "   Type (Bundle):   msdos\n"),
              "MS-DOS FAT32");
    EXPECT_EQ(parse_diskutil_fs("   Type (Bundle):   exfat\n"), "exfat");
    EXPECT_EQ(parse_diskutil_fs("nothing useful"), "");
}

TEST(PlatformMixxx, DetectsAProcessNamedMixxx) {
    korvel_test::TempDir dir;
    korvel_test::FakeMixxxName name;
    const fs::path fake = dir.path() / korvel_test::fake_mixxx_name();
    fs::copy_file("/bin/sleep", fake);
    fs::permissions(fake, fs::perms(0755), fs::perm_options::replace);
    // Must start false, or the positive check below would prove nothing.
    ASSERT_FALSE(linux_mixxx_running("/proc")) << "a real Mixxx is running on this machine";
    djcore::process::SpawnOptions opts;
    auto child = djcore::process::ChildProcess::spawn({fake.string(), "30"}, opts);
    bool seen = false;
    // Polls up to 50 times 20 ms, about a second, for the child to appear in /proc.
    for (int i = 0; i < 50 && !seen; ++i) {
        seen = linux_mixxx_running("/proc");
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen);
    child.kill();
    // wait reaps the killed child so it is gone from /proc before the last check.
    child.wait();
    EXPECT_FALSE(linux_mixxx_running("/proc"));
}
