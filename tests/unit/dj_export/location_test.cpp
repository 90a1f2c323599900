/*
 * Checks how an exported path becomes a volume name, a DIR string and a FILE name, and how volumes
 * get their names. Names come from fixed volume info, from the real machine, from parsed
 * /proc/mounts plus a by-label folder, through the caching VolumeNames lookup, and from diskutil
 * output.
 */
#include <gtest/gtest.h>

#include "djcore/dj_export/export.hpp"
#include "djcore/platform/platform.hpp"
#include "support/temp_home.hpp"

using namespace djcore::dj_export;
namespace fs = std::filesystem;
namespace platform = djcore::platform;

TEST(ExportTraktorLocation, DirFileAndKeyRelativeToTheMountPoint) {
    const auto top = traktor_location_on("/Volumes/USB/a.mp3", {"USB", "/Volumes/USB"});
    // A file directly at the mount point has DIR "/:" alone, and the key is volume, DIR and file
    // joined with no separator.
    EXPECT_EQ(top, (TraktorLocation{"USB", "/:", "a.mp3"}));
    EXPECT_EQ(top.key(), "USB/:a.mp3");
    const auto deep = traktor_location_on("/Users/dj/Music/Set/a b.mp3", {"Macintosh HD", "/"});
    // Each folder below the mount point is written followed by "/:", starting from the mount
    // point's own "/:".
    EXPECT_EQ(deep.dir, "/:Users/:dj/:Music/:Set/:");
    EXPECT_EQ(deep.key(), "Macintosh HD/:Users/:dj/:Music/:Set/:a b.mp3");
}

TEST(ExportTraktorLocation, RealPathOnTheRootVolumeKeepsTheDefaultName) {
    korvel_test::TempDir dir;
    const fs::path file = dir.path() / "x.mp3";
    const auto loc = _traktor_location(file);
    const auto vol = volume_of_path(file);
    EXPECT_EQ(loc.file, "x.mp3");
    EXPECT_EQ(loc.volume, vol.name);
    // Whatever the machine mounts, DIR and the mount point give the folder back.
    std::string dir_path = vol.mount_point.string();
    if (dir_path.back() != '/') dir_path += '/';
    // This reverses the DIR encoding: the leading "/:" is dropped and each later "/:" becomes "/".
    // For example "/:tmp/:x/:" turns into "tmp/x/", which is then put after the mount point.
    std::string rest = loc.dir.substr(2);
    for (auto pos = rest.find("/:"); pos != std::string::npos; pos = rest.find("/:"))
        rest.replace(pos, 2, "/");
    EXPECT_EQ(fs::path(dir_path + rest + loc.file), file);
    // The default name is only checked when the temporary folder sits on the root mount, because a
    // machine may place it on another volume.
    if (vol.mount_point == "/") {
        EXPECT_EQ(vol.name, "Macintosh HD");
    }
}

TEST(ExportVolume, LinuxLabelElseBaseNameAndRootKeepsTheDefault) {
    korvel_test::TempDir dir;
    const fs::path dev = dir.path() / "sdb1";
    korvel_test::write_text(dev, "");
    const fs::path labels = dir.path() / "by-label";
    fs::create_directories(labels);
    // The label link's name holds a literal backslash-x20 sequence and points at the fake device;
    // the expected name below shows the escape read as a space.
    fs::create_symlink(dev, labels / "DJ\\x20STICK");
    // The table holds the root, the labelled stick, and a nested pair on one device, which is used
    // to test which mount point is nearest.
    const auto mounts = platform::parse_proc_mounts(
        "/dev/sda1 / ext4 rw 0 0\n" + dev.string() +
        " /media/dj/STICK vfat rw 0 0\n"
        "/dev/sdc1 /media/dj/Other exfat rw 0 0\n/dev/sdc1 /media/dj/Other/inner exfat rw 0 0\n");

    const auto labelled =
        platform::linux_volume_of_path(mounts, "/media/dj/STICK/Set/a.mp3", labels);
    EXPECT_EQ(labelled.mount_point, "/media/dj/STICK");
    EXPECT_EQ(labelled.name, "DJ STICK");
    const auto unlabelled = platform::linux_volume_of_path(mounts, "/media/dj/Other/b.mp3", labels);
    EXPECT_EQ(unlabelled.mount_point, "/media/dj/Other");
    // Without a label link for the device, the name falls back to the last component of the mount
    // point.
    EXPECT_EQ(unlabelled.name, "Other");
    // The nearest mount point wins, and a name that only starts alike is not a parent.
    EXPECT_EQ(
        platform::linux_volume_of_path(mounts, "/media/dj/Other/inner/c.mp3", labels).mount_point,
        "/media/dj/Other/inner");
    // "/media/dj/STICKY" shares only a prefix with "/media/dj/STICK", so the root mount is chosen,
    // and the root has no name at this level.
    const auto root = platform::linux_volume_of_path(mounts, "/media/dj/STICKY/d.mp3", labels);
    EXPECT_EQ(root.mount_point, "/");
    EXPECT_EQ(root.name, std::nullopt);
}

TEST(ExportVolume, EachMountPointIsNamedOnce) {
    std::vector<fs::path> asked;
    // The callback records every mount point it is asked about and names only the stick; for
    // anything else it returns nothing.
    VolumeNames names([&](const fs::path& mount) -> std::optional<std::string> {
        asked.push_back(mount);
        return mount == "/Volumes/STICK" ? std::optional<std::string>("DJ STICK") : std::nullopt;
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(names.lookup("/Volumes/STICK"), (VolumeInfo{"DJ STICK", "/Volumes/STICK"}));
        EXPECT_EQ(names.lookup("/"), (VolumeInfo{"Macintosh HD", "/"}));
    }
    // An empty path resolves to the root entry without asking the callback again. The root gets
    // the default name even though the callback gave none.
    EXPECT_EQ(names.lookup(""), (VolumeInfo{"Macintosh HD", "/"}));
    // Seven lookups over two mount points reach the callback only twice, one for each mount point,
    // so each result is cached after its first lookup.
    EXPECT_EQ(asked, (std::vector<fs::path>{"/Volumes/STICK", "/"}));
}

TEST(ExportVolume, DiskutilVolumeNameLine) {
    EXPECT_EQ(platform::parse_diskutil_volume_name(
                  "   Device Node:   /dev/disk4s1\n   Volume Name:   USB Stick \n"),
              "USB Stick");
    // A blank value gives no name, and the later "Volume Name" line is not used, so only the first
    // such line counts.
    EXPECT_EQ(platform::parse_diskutil_volume_name("   Volume Name:   \n   Volume Name: Late\n"),
              std::nullopt);
    EXPECT_EQ(platform::parse_diskutil_volume_name("Could not find disk"), std::nullopt);
}
