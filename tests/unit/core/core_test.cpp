/*
 * Tests the Core object's optional parts: pack installation goes through an injected
 * PackInstaller, and build_core attaches a grid analyzer only when the program named by an
 * environment variable exists.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "djcore/beatgrid/program.hpp"
#include "korvel/core/core.hpp"
#include "support/temp_home.hpp"

using namespace korvel;

namespace {

// Records every pack asked for, logs one line each time, and reports success only for "beatgrid".
class FakePacks final : public PackInstaller {
  public:
    bool install(const std::string& pack, const djcore::LogFn& log) override {
        asked.push_back(pack);
        log("installing " + pack);
        return pack == "beatgrid";
    }
    std::vector<std::string> asked;
};

}  // namespace

TEST(CoreObject, APackIsInstalledOnlyThroughAnInstallerThatSucceeds) {
    Core none;
    std::vector<std::string> logged;
    const auto log = [&](const std::string& l) { logged.push_back(l); };
    // A Core with no installer set refuses and logs nothing.
    EXPECT_FALSE(none.install_pack("stems", log));
    EXPECT_TRUE(logged.empty());

    Core with;
    auto packs = std::make_unique<FakePacks>();
    // A reference taken before the move, so the test can still read what was asked.
    FakePacks& fake = *packs;
    with.packs = std::move(packs);
    EXPECT_TRUE(with.install_pack("beatgrid", log));
    // The installer's false answer is passed straight through.
    EXPECT_FALSE(with.install_pack("stems", log));
    EXPECT_EQ(fake.asked, (std::vector<std::string>{"beatgrid", "stems"}));
    EXPECT_EQ(logged.front(), "installing beatgrid");
}

TEST(CoreObject, TheGridAnalyzerIsThereExactlyWhenItsProgramIs) {
    korvel_test::TempDir dir;
    const auto program = dir.path() / "korvel_grid";
    // A minimal script, made owner-executable, is enough for build_core to attach the analyzer.
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    {
        korvel_test::ScopedEnv env(djcore::beatgrid::PROGRAM_ENV, program.string());
        EXPECT_NE(build_core().grid, nullptr);
    }
    // Pointing the variable at a path that does not exist leaves grid null.
    korvel_test::ScopedEnv env(djcore::beatgrid::PROGRAM_ENV, (dir.path() / "gone").string());
    EXPECT_EQ(build_core().grid, nullptr);
}
