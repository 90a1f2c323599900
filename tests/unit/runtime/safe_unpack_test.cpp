// Runtime packs unpacked into a runtime folder: hostile archives (built here with libarchive's
// writer) are refused before or while unpacking and never touch the folder beside the runtime;
// ordinary members land inside with safe permissions.

#include "korvel/runtime/safe_unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support/temp_home.hpp"
#include "unit/runtime/pack_archive.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = korvel::runtime;
using korvel_test::PackMember;
using korvel_test::read_text;
using korvel_test::write_text;
using korvel_test::write_tgz;

// The runtime folder and a canary folder are siblings under one temporary base, so any escape from
// `root` would show up as a change in the canary.
class SafeUnpack : public ::testing::Test {
  protected:
    SafeUnpack() {
        fs::create_directories(root);
        write_text(base.path() / "canary/keep.txt", "keep");
    }
    // The refusal's text, or nothing when the archive was unpacked.
    std::optional<std::string> install(const std::vector<PackMember>& members,
                                       std::optional<rt::UnpackLimits> limits = std::nullopt) {
        write_tgz(archive, members);
        // By default the limits are derived from the compressed archive's size, which is how a
        // real install would use the archive.
        const auto l = limits.value_or(rt::limits_for_archive(fs::file_size(archive)));
        try {
            // The check runs before anything is unpacked, so refusals it raises leave `root`
            // untouched.
            rt::check_archive(archive, l);
            rt::unpack_archive(archive, root, l);
        } catch (const rt::UnpackError& e) {
            return e.what();
        }
        return std::nullopt;
    }
    // Requires exactly one entry with its original text, which catches both an overwritten file
    // and an added one.
    bool canary_intact() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(base.path() / "canary"))
            names.push_back(e.path().filename().string());
        return names == std::vector<std::string>{"keep.txt"} &&
               read_text(base.path() / "canary/keep.txt") == "keep";
    }

    korvel_test::TempDir base;
    fs::path root = base.path() / "runtime";
    fs::path archive = base.path() / "pack.tar.gz";
};

TEST_F(SafeUnpack, HostileArchivesAreRefusedAndLeaveTheNeighbourAlone) {
    struct Case {
        const char* what;
        std::vector<PackMember> members;
        const char* refusal;
        std::optional<rt::UnpackLimits> limits = std::nullopt;
        std::optional<std::string> outward_link_on_disk = std::nullopt;
    };
    const std::string canary = (base.path() / "canary").string();
    // `refusal` is a substring of the expected error text. UnpackLimits' first field caps the
    // number of entries and its second the unpacked bytes, as the expected texts "more than 2
    // entries" and "more than 1 MiB" show. `outward_link_on_disk` is the target of a directory
    // link at root/old that exists before unpacking.
    const std::vector<Case> cases = {
        {"dot-dot name", {{"envs/../../canary/keep.txt", 'f', "evil"}}, "climbs out"},
        {"outward link then a file through it",
         {{"out", 'l', "../canary"}, {"out/keep.txt", 'f', "evil"}},
         "its link points out of the runtime folder"},
        {"absolute link", {{"bin/sh", 'l', canary}}, "its link points out of the runtime folder"},
        {"outward hard link", {{"bin/keep", 'h', "../canary/keep.txt"}}, "climbs out"},
        {"hard link to no file of the archive",
         {{"bin/keep", 'h', "nothing/here"}},
         "does not name a file"},
        {"device", {{"dev/null", 'c'}}, "devices, FIFOs and sockets are not unpacked"},
        {"FIFO", {{"pipe", 'p'}}, "devices, FIFOs and sockets are not unpacked"},
        {"zero bomb",
         {{"big", 'f', std::string(3 << 20, '\0')}},
         "unpacks to more than 1 MiB",
         rt::UnpackLimits{1000, 1 << 20}},
        {"too many entries",
         {{"a", 'f', "1"}, {"b", 'f', "2"}, {"c", 'f', "3"}},
         "more than 2 entries",
         rt::UnpackLimits{2, 1 << 20}},
        {"outward link already on disk",
         {{"old/keep.txt", 'f', "evil"}},
         "leads out of the runtime folder through a link",
         std::nullopt,
         canary},
        {"relative outward link already on disk",
         {{"old/new/x", 'f', "evil"}},
         "leads out of the runtime folder",
         std::nullopt,
         "../canary"},
    };
    // Each case starts from an empty runtime folder, so links left by an earlier case cannot
    // affect the next.
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root);
        if (c.outward_link_on_disk)
            fs::create_directory_symlink(*c.outward_link_on_disk, root / "old");
        const auto refusal = install(c.members, c.limits);
        ASSERT_TRUE(refusal) << c.what;
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.what << ": " << *refusal;
        EXPECT_TRUE(canary_intact()) << c.what;
    }
}

// Two situations must be caught by check_archive alone: a refused member that follows a harmless
// one, and a damaged archive.
TEST_F(SafeUnpack, ARefusedOrTruncatedArchiveIsFoundBeforeAnythingIsWritten) {
    write_tgz(archive, {{"envs/stems/ok.txt", 'f', "fine"}, {"../escape", 'f', "x"}});
    EXPECT_THROW(rt::check_archive(archive, rt::limits_for_archive(1)), rt::UnpackError);

    std::string many;
    // 4000 distinct numbers compress poorly, so halving the file cuts into the member data rather
    // than only the trailer.
    for (int i = 0; i < 4000; ++i) many += std::to_string(i * 7919) + "\n";
    write_tgz(archive, {{"a.txt", 'f', many}, {"b.txt", 'f', many}});
    fs::resize_file(archive, fs::file_size(archive) / 2);
    try {
        rt::check_archive(archive, rt::limits_for_archive(1));
        FAIL() << "a truncated archive passed the check";
    } catch (const rt::UnpackError& e) {
        EXPECT_NE(std::string(e.what()).find("damaged or incomplete"), std::string::npos)
            << e.what();
    }
    // Neither failed check wrote anything into the runtime folder.
    EXPECT_TRUE(fs::is_empty(root));
}

// The expected results are: a leading slash is dropped; an inner link (lib64 to lib) is followed;
// a link to the maker's absolute path is not created; a file entry named like an existing link
// replaces the link instead of writing through it; and modes are reduced to 0755.
TEST_F(SafeUnpack, MembersLandInsideWithSafeModesAndReplaceLinksAtTheirPlace) {
    const auto refusal = install({
        {"/abs/file.txt", 'f', "abs"},
        {"envs/stems/lib", 'd', "", 0777},
        {"envs/stems/lib64", 'l', "lib"},
        {"envs/stems/lib64/site.py", 'f', "site"},
        {"envs/stems/bin/python3", 'l', "/Users/maker/python/bin/python3"},
        {"t.txt", 'f', "orig"},
        {"f", 'l', "t.txt"},
        {"f", 'f', "new"},
        {"bin/tool", 'f', "#!/bin/sh\n", 07777},
        {"bin/tool2", 'h', "bin/tool"},
    });
    ASSERT_FALSE(refusal) << *refusal;
    EXPECT_EQ(read_text(root / "abs/file.txt"), "abs");
    EXPECT_EQ(read_text(root / "envs/stems/lib/site.py"), "site");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "envs/stems/bin/python3")));
    EXPECT_EQ(read_text(root / "t.txt"), "orig");
    EXPECT_FALSE(fs::is_symlink(root / "f"));
    EXPECT_EQ(read_text(root / "f"), "new");

    struct stat st {};
    ASSERT_EQ(::stat((root / "bin/tool").c_str(), &st), 0);
    // 07777 minus the special bits and group/other write leaves 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The hard-link member shares the file's inode, so the file has two links.
    EXPECT_EQ(st.st_nlink, 2u);
    ASSERT_EQ(::stat((root / "envs/stems/lib").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(canary_intact());
}

}  // namespace
