/*
 * Tests where the program looks for its runtime, resources and external tools, all under a
 * per-test home folder. The cases cover the fixed runtime paths, the resource folder chosen from
 * an override or from the program's location, bundled tool lookup, the PATH handed to child
 * processes, and the replaceable YTDLP path.
 */
#include <gtest/gtest.h>

#include "djcore/tools/tool_paths.hpp"
#include "support/temp_home.hpp"

using namespace djcore::tools;
namespace fs = std::filesystem;

class ToolPaths : public korvel_test::TempHomeTest {};

TEST_F(ToolPaths, RuntimeFolderLivesInTheApplicationSupportFolder) {
    const fs::path runtime = home() / ".local/share/Korvel DJ/runtime";
    EXPECT_EQ(RUNTIME_DIR(), runtime);
    EXPECT_EQ(RUNTIME_PY(), runtime / "python/bin/python3");
    // Before anything is installed, both lookups give nullopt. runtime_env answers once
    // envs/stems/bin/python exists, and runtime_tool once runtime/bin holds the file.
    EXPECT_EQ(runtime_env("stems"), std::nullopt);
    EXPECT_EQ(runtime_tool("rubberband"), std::nullopt);

    korvel_test::write_text(runtime / "envs/stems/bin/python", "", true);
    korvel_test::write_text(runtime / "bin/rubberband", "", true);
    EXPECT_EQ(runtime_env("stems"), runtime / "envs/stems");
    EXPECT_EQ(runtime_tool("rubberband"), runtime / "bin/rubberband");
}

TEST_F(ToolPaths, ResourceFolderOfAnInstalledProgramACheckoutAndTheOverride) {
    korvel_test::TempDir prefix;
    fs::create_directories(prefix.path() / "share/korvel-dj/korvel/ui");
    const fs::path installed = prefix.path() / "bin/korvel";
    const fs::path build_tree = prefix.path() / "build/src/main/korvel";
    const fs::path checkout = "/src/korvel-dj";
    struct Case {
        std::optional<std::string> override_dir;
        std::optional<fs::path> program;
        fs::path want;
    };
    // A program under prefix/bin resolves to the share folder that exists beside it. A build-tree
    // program or an unknown program falls back to the checkout. A non-empty override wins, while
    // an empty override counts as unset.
    const Case cases[] = {
        {std::nullopt, installed, prefix.path() / "share/korvel-dj"},
        {std::nullopt, build_tree, checkout},
        {std::nullopt, std::nullopt, checkout},
        {"/opt/res", installed, "/opt/res"},
        {"", installed, prefix.path() / "share/korvel-dj"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resource_dir_for(c.override_dir, c.program, checkout), c.want)
            << c.override_dir.value_or("(unset)") << " " << c.program.value_or("(unknown)");
    }
}

TEST_F(ToolPaths, BundledToolWinsAndIsMadeExecutableElseTheBareName) {
    korvel_test::TempDir resources;
    korvel_test::ScopedEnv env("KORVEL_RESOURCE_DIR", resources.path().string());
    // Without a bundled copy, the bare name is returned so the caller searches PATH.
    EXPECT_EQ(_tool("mp4box-test"), "mp4box-test");
    const fs::path bundled = resources.path() / "bin/mp4box-test";
    korvel_test::write_text(bundled, "#!/bin/sh\n");
    fs::permissions(bundled, fs::perms(0600), fs::perm_options::replace);
    // A copy in the resource folder's bin wins, and its mode changes from 0600 to 0755.
    EXPECT_EQ(_tool("mp4box-test"), bundled.string());
    EXPECT_EQ(fs::status(bundled).permissions(), fs::perms(0755));
}

TEST_F(ToolPaths, ToolPathEnvPutsRuntimeBinariesFirst) {
    const auto env = tool_path_env({{"PATH", "/usr/bin"}, {"LANG", "C"}});
    // The runtime bin comes first, then two fixed folders, then the caller's PATH, and other
    // variables are kept. With no PATH at all, the list ends in an empty entry after the last
    // colon.
    EXPECT_EQ(env.at("PATH"),
              RUNTIME_BIN().string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin");
    EXPECT_EQ(env.at("LANG"), "C");
    EXPECT_EQ(tool_path_env(djcore::Environment{}).at("PATH"),
              RUNTIME_BIN().string() + ":/opt/homebrew/bin:/usr/local/bin:");
}

TEST_F(ToolPaths, YtdlpPathCanBeReplacedAtRunTime) {
    const std::string before = YTDLP();
    set_YTDLP("/opt/tools/yt-dlp");
    EXPECT_EQ(YTDLP(), "/opt/tools/yt-dlp");
    // Restores the old value so later tests see the default.
    set_YTDLP(before);
}
