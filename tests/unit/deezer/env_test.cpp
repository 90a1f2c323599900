// deemix's environment built by pip from a local index that serves a stand-in "deemix".

#include <gtest/gtest.h>

#include <algorithm>

#include "djcore/deezer/env.hpp"
#include "djcore/process/process.hpp"
#include "support/local_pip_index.hpp"

// The using-directives stay inside: unity builds put other tests in the same file.
namespace deezer_env_test {

using namespace djcore::deezer;
namespace fs = std::filesystem;

namespace {

// Fixture that collects log lines and pack requests and serves wheels from a local pip index.
class DeezerEnv : public korvel_test::TempHomeTest {
  protected:
    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    korvel_test::TempDir resources;
    // Sets KORVEL_RESOURCE_DIR to an empty temporary folder for the fixture's lifetime.
    korvel_test::ScopedEnv no_checkout{"KORVEL_RESOURCE_DIR", resources.path().string()};
    korvel_test::LocalPipIndex index;
    std::vector<std::string> log;
    // Log function handed to ensure_deezer_env; each message becomes one entry of log.
    djcore::LogFn keep = [this](const std::string& m) { log.push_back(m); };
    std::vector<std::string> packs_asked;
    // This machine has no runtime pack to give.
    djcore::tools::InstallPackFn no_packs = [this](const std::string& pack, const djcore::LogFn&) {
        packs_asked.push_back(pack);
        return false;
    };
};

}  // namespace

TEST_F(DeezerEnv, IsBuiltOnceWithDeemixFromTheIndex) {
    // A wheel whose deemix console script prints one line, so the built environment's bin/deemix
    // can be run and checked.
    index.add_wheel("deemix", "3.6.6",
                    {{"deemix_standin.py", "def main():\n    print('deemix stand-in')\n"}},
                    "[console_scripts]\ndeemix = deemix_standin:main\n");
    index.start();
    // Before setup there is no environment to find.
    EXPECT_FALSE(deezer_python().has_value());

    const auto python = ensure_deezer_env(keep, no_packs);
    const fs::path expected = legacy_deezer_env() / "bin/python3";
    EXPECT_EQ(python, expected);
    EXPECT_EQ(deezer_python(), expected);
    // The only pack asked for is python, and its refusal does not stop the build.
    EXPECT_EQ(packs_asked, (std::vector<std::string>{"python"}));
    EXPECT_TRUE(logged("Setting up the Deezer environment (one-time, installing deemix)…"));
    const auto run = djcore::process::_run({(legacy_deezer_env() / "bin/deemix").string()});
    EXPECT_EQ(run.out, "deemix stand-in\n") << run.err;

    // Found again, nothing asked or built.
    const std::size_t lines = log.size();
    // A second call finds the environment: no new log lines and no new pack request.
    EXPECT_EQ(ensure_deezer_env(keep, no_packs), expected);
    EXPECT_EQ(log.size(), lines);
    EXPECT_EQ(packs_asked.size(), 1u);
}

TEST_F(DeezerEnv, AnIndexWithoutDeemixLeavesNoEnvironment) {
    // The index serves no deemix, so pip cannot install it, and the partly built folder must not
    // remain.
    index.start();
    EXPECT_FALSE(ensure_deezer_env(keep, no_packs).has_value());
    EXPECT_TRUE(logged("Could not install deemix."));
    EXPECT_FALSE(deezer_python().has_value());
    EXPECT_FALSE(fs::exists(legacy_deezer_env()));
}

}  // namespace deezer_env_test
