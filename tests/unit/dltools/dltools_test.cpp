// Which release file a machine gets and how its checksum list is read; which yt-dlp the engine
// runs; installing one from a local stand-in of the release server, where every failure leaves
// the working program and the engine's path as they were.

#include "korvel/dltools/dltools.hpp"

#include <gtest/gtest.h>

#include <map>

#include "djcore/net/http.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/python_env.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/constants.hpp"
#include "korvel/dltools/ytdlp_release.hpp"
#include "support/local_http.hpp"
#include "support/temp_home.hpp"
#include "unit/runtime/pack_archive.hpp"

namespace {

namespace fs = std::filesystem;
namespace dl = korvel::dltools;
using korvel_test::ScopedEnv;
using korvel_test::TempDir;

using djcore::platform::Os;

// Each row fixes the release file name chosen for an OS, a machine string and whether a Python
// 3.10+ interpreter was found. On macOS the Python flag makes no difference. On Linux, having
// Python picks the plain "yt-dlp" file on any architecture. Without Python the choice depends on
// the architecture, and "arm64" is treated the same as "aarch64".
TEST(YtdlpRelease, AssetFollowsSystemMachineAndPython) {
    struct Case {
        Os os;
        const char* machine;
        bool python;
        const char* asset;
    };
    const Case cases[] = {
        {Os::MacOS, "arm64", false, "yt-dlp_macos"},
        {Os::MacOS, "x86_64", true, "yt-dlp_macos"},
        {Os::Linux, "x86_64", true, "yt-dlp"},
        {Os::Linux, "aarch64", true, "yt-dlp"},
        {Os::Linux, "x86_64", false, "yt-dlp_linux"},
        {Os::Linux, "aarch64", false, "yt-dlp_linux_aarch64"},
        {Os::Linux, "arm64", false, "yt-dlp_linux_aarch64"},
    };
    for (const auto& c : cases) {
        // The OS is not printed, so a failing row is identified by its machine string and Python
        // flag.
        EXPECT_EQ(dl::ytdlp_asset(c.os, c.machine, c.python), c.asset)
            << c.machine << " python=" << c.python;
    }
}

// Only lines that split into exactly two whitespace-separated parts, with the second part equal to
// the asset name, count. A tab works as a separator and a trailing "\r" is ignored.
// "yt-dlp.tar.gz" does not match "yt-dlp" as a prefix would. A name with no line, and empty text,
// both give nullopt.
TEST(YtdlpRelease, DigestOnlyFromATwoPartLineNamingExactlyTheAsset) {
    const std::string sums =
        "aaa  yt-dlp_linux\n"
        "bbb yt-dlp\n"
        "ccc yt-dlp extra\n"  // three parts: not a checksum line
        "ddd\tyt-dlp\r\n"     // the last line for the name wins
        "eee yt-dlp.tar.gz\n";
    // Trace for "yt-dlp": "bbb" matches first, "ccc" is skipped because its line has three parts,
    // and then "ddd" overrides "bbb".
    EXPECT_EQ(dl::expected_digest(sums, "yt-dlp"), "ddd");
    EXPECT_EQ(dl::expected_digest(sums, "yt-dlp_linux"), "aaa");
    EXPECT_EQ(dl::expected_digest(sums, "yt-dlp_macos"), std::nullopt);
    EXPECT_EQ(dl::expected_digest("", "yt-dlp"), std::nullopt);
}

// Looking for an interpreter takes a while; the answer does not change during the run.
const std::string& machine_asset() {
    // The local static lambda runs once per process, so later calls reuse the answer. offer()
    // serves the program under this name, so the install tests rely on it being the file name
    // install_ytdlp requests on this machine.
    static const std::string asset = [] {
        return dl::ytdlp_asset(djcore::platform::current_os(), djcore::platform::machine_name(),
                               djcore::tools::_find_python_ge310().has_value());
    }();
    return asset;
}

std::string version_script(const std::string& version) {
    // The script prints the version only when its first argument is exactly --version. For any
    // other call the test fails, so it prints nothing and exits with status 1. For example,
    // version_script("3") answers "3".
    return "#!/bin/sh\n[ \"$1\" = --version ] && echo " + version + "\n";
}

// Keeps the engine's yt-dlp path of the process as it was before the test.
class EnginePathGuard {
  public:
    // Copies the engine's current path on construction and puts it back on destruction. Tests can
    // then call set_YTDLP or install without leaking a path into later tests. Fixtures declare the
    // guard last, so it is restored before their other members are torn down.
    EnginePathGuard() : saved_(djcore::tools::YTDLP()) {}
    ~EnginePathGuard() { djcore::tools::set_YTDLP(saved_); }

  private:
    std::string saved_;
};

// Members are built in declaration order, so each TempDir exists before the ScopedEnv that reads
// its path. PATH holds only path_dir, so the only program "on PATH" is one a row writes there. The
// scripts still run because their shebang names /bin/sh by absolute path.
class YtdlpLookup : public korvel_test::TempHomeTest {
  protected:
    TempDir resources;
    TempDir path_dir;
    ScopedEnv resource_env{"KORVEL_RESOURCE_DIR", resources.path().string()};
    ScopedEnv path_env{"PATH", path_dir.path().string()};
    EnginePathGuard guard;
};

TEST_F(YtdlpLookup, InstalledBeforeBundledBeforePath) {
    const fs::path bundled = resources.path() / "bin/yt-dlp";
    const fs::path system = path_dir.path() / "yt-dlp";
    struct Case {
        bool installed, bundled, on_path;
        const char* no_bundled;  // KORVEL_NO_BUNDLED_YTDLP
        const char* origin;      // nullptr: none found
    };
    // Columns: installed, bundled, on PATH, KORVEL_NO_BUNDLED_YTDLP, expected origin. The
    // installed copy beats the others. The bundled copy beats PATH unless the variable is
    // non-empty: an empty string acts like unset, while "1" hides the bundle. With the bundle
    // hidden and PATH empty, nothing is found. The versions 3, 2 and 1 let versions() show which
    // program actually ran.
    const Case cases[] = {
        {false, false, false, nullptr, nullptr},  {false, false, true, nullptr, "system"},
        {false, true, true, nullptr, "bundled"},  {false, true, true, "", "bundled"},
        {false, true, true, "1", "system"},       {false, true, false, "1", nullptr},
        {true, true, true, nullptr, "installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.installed << c.bundled << c.on_path
                                        << " env=" << (c.no_bundled ? c.no_bundled : "unset"));
        // Every row starts from a clean slate so files from the previous row cannot change the
        // outcome. fs::remove on a missing file just returns false.
        fs::remove(dl::YTDLP_BIN());
        fs::remove(bundled);
        fs::remove(system);
        if (c.installed) korvel_test::write_text(dl::YTDLP_BIN(), version_script("3"), true);
        if (c.bundled) korvel_test::write_text(bundled, version_script("2"), true);
        if (c.on_path) korvel_test::write_text(system, version_script("1"), true);
        // Passing nullopt unsets the variable for this row. The scope ends with the iteration,
        // which restores it.
        ScopedEnv no_bundled(
            "KORVEL_NO_BUNDLED_YTDLP",
            c.no_bundled ? std::optional<std::string>(c.no_bundled) : std::nullopt);
        // A sentinel value lets the checks tell whether apply_tool_paths touched the engine's
        // path.
        djcore::tools::set_YTDLP("engine-default");

        // status() is read before apply_tool_paths, so its answer cannot depend on the engine's
        // path having been set.
        const auto s = dl::status();
        dl::apply_tool_paths();
        EXPECT_EQ(s["links_ready"], c.origin != nullptr);
        EXPECT_EQ(s["ytdlp"]["installed"], c.origin != nullptr);
        if (!c.origin) {
            EXPECT_TRUE(s["ytdlp"]["path"].is_null());
            EXPECT_EQ(dl::ytdlp_path(), std::nullopt);
            EXPECT_EQ(djcore::tools::YTDLP(), "engine-default");  // kept as resolved at load
            EXPECT_TRUE(dl::versions()["ytdlp"].is_null());
            continue;
        }
        const std::string expected_path = std::string(c.origin) == "installed"
                                              ? dl::YTDLP_BIN().string()
                                          : std::string(c.origin) == "bundled" ? bundled.string()
                                                                               : system.string();
        EXPECT_EQ(s["ytdlp"]["origin"], c.origin);
        EXPECT_EQ(s["ytdlp"]["path"], expected_path);
        EXPECT_EQ(s["ytdlp"]["bundled"], std::string(c.origin) == "bundled");
        // Only installed and bundled copies are pushed into the engine. A program found on PATH
        // leaves the engine's load-time value in place.
        EXPECT_EQ(djcore::tools::YTDLP(),
                  std::string(c.origin) == "system" ? "engine-default" : expected_path);
        const char* version = std::string(c.origin) == "installed" ? "3"
                              : std::string(c.origin) == "bundled" ? "2"
                                                                   : "1";
        EXPECT_EQ(dl::versions()["ytdlp"], version);
    }
}

// An exit status of 2 voids the output even though "1.0" was printed. Whitespace-only output and a
// missing file also give nullopt. The last case shows that leading spaces and the newline are
// trimmed.
TEST_F(YtdlpLookup, VersionIsNothingForAProgramThatFailsOrIsSilent) {
    const fs::path p = path_dir.path() / "tool";
    korvel_test::write_text(p, "#!/bin/sh\necho 1.0\nexit 2\n", true);
    EXPECT_EQ(dl::ytdlp_version(p), std::nullopt);
    korvel_test::write_text(p, "#!/bin/sh\necho '  '\n", true);
    EXPECT_EQ(dl::ytdlp_version(p), std::nullopt);
    EXPECT_EQ(dl::ytdlp_version(path_dir.path() / "missing"), std::nullopt);
    korvel_test::write_text(p, "#!/bin/sh\nprintf ' 2024.01.02\\n'\n", true);
    EXPECT_EQ(dl::ytdlp_version(p), "2024.01.02");
}

class YtdlpInstall : public korvel_test::TempHomeTest {
  protected:
    YtdlpInstall() {
        // The capture takes the requested file name, letters, digits, "_", "." and "-", such as
        // the machine's asset or the checksum list. Any name not in served gets a 404.
        server.server().Get(R"(/yt-dlp/yt-dlp/releases/latest/download/([\w.-]+))",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                const auto it = served.find(req.matches[1]);
                                if (it == served.end()) {
                                    res.status = 404;
                                    return;
                                }
                                res.set_content(it->second, "application/octet-stream");
                            });
        server.start();
        // Requests for github.com go to this local server for the fixture's lifetime. The program
        // written next is the one every failure case must leave untouched.
        djcore::net::set_host_map({{"github.com", server.base()}}, true);
        // The program that works today, and the engine pointed at it.
        korvel_test::write_text(dl::YTDLP_BIN(), version_script("2020.01.01"), true);
        djcore::tools::set_YTDLP(dl::YTDLP_BIN().string());
    }
    // Clears the mapping so later tests do not send github.com requests to this fixture's server
    // address.
    ~YtdlpInstall() override { djcore::net::set_host_map({}, false); }

    // Serves `program` as this machine's asset and a checksum list made by `sums` from its
    // real digest (computed by openssl).
    void offer(const std::string& program,
               const std::function<std::string(const std::string&)>& sums) {
        // The program is written to a file so openssl can digest it. The sums callback then builds
        // the checksum text from the real digest, which lets a case make a list that matches or
        // deliberately does not.
        const fs::path tmp = scratch.path() / "asset";
        korvel_test::write_text(tmp, program);
        served[machine_asset()] = program;
        served[dl::CHECKSUMS_NAME] = sums(korvel_test::openssl_sha256(tmp));
    }

    std::optional<std::string> install() {
        // Returns the installed version, or nullopt on failure. Every log line is kept, and the
        // failure checks search it for their messages.
        return dl::install_ytdlp([this](const std::string& line) { log += line + "\n"; });
    }

    korvel_test::LocalHttpServer server;
    std::map<std::string, std::string> served;
    TempDir scratch;
    std::string log;
    EnginePathGuard guard;
};

TEST_F(YtdlpInstall, EveryFailureKeepsTheWorkingProgram) {
    const std::string asset = machine_asset();
    struct Case {
        const char* name;
        std::string program;
        std::function<std::string(const std::string&)> sums;
        bool serve_asset;
        const char* message;
    };
    // Cases: the checksum list names another asset; the asset has a zero digest while its real
    // digest sits under "x_" plus the name, which also checks the exact-name rule; the asset is
    // missing and answers 404; the program exits 126 when run.
    const Case cases[] = {
        {"no line for the asset", version_script("2099.01.01"),
         [](const std::string& d) { return d + "  " + "yt-dlp_other\n"; }, true,
         "Checksum mismatch — the download was discarded."},
        {"wrong digest", version_script("2099.01.01"),
         [asset](const std::string& d) {
             // Using the real digest's length keeps the line well formed, so only its value is
             // wrong.
             return std::string(d.size(), '0') + "  " + asset + "\n" + d + "  x_" + asset + "\n";
         },
         true, "Checksum mismatch — the download was discarded."},
        {"missing asset", version_script("2099.01.01"),
         [asset](const std::string& d) { return d + "  " + asset + "\n"; }, false,
         "Download failed: "},
        {"does not start here", "#!/bin/sh\necho 'Exec format error' >&2\nexit 126\n",
         [asset](const std::string& d) { return d + "  " + asset + "\n"; }, true,
         "does not start on this computer, so it was deleted and the yt-dlp in use was kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing between cases keeps files and log lines from the previous case out of this one.
        served.clear();
        log.clear();
        offer(c.program, c.sums);
        // The asset is erased after offer(), so the checksum list is still served while the
        // program itself answers 404.
        if (!c.serve_asset) served.erase(asset);

        EXPECT_EQ(install(), std::nullopt);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // After any failure, no ".download" file is left next to the binary. The old program still
        // answers 2020.01.01 and the engine still points at it.
        EXPECT_FALSE(fs::exists(dl::YTDLP_BIN().string() + ".download"));
        EXPECT_EQ(dl::ytdlp_version(dl::YTDLP_BIN()), "2020.01.01");
        EXPECT_EQ(djcore::tools::YTDLP(), dl::YTDLP_BIN().string());
        if (!c.serve_asset) {
            // When the download fails, the checksum list must not be left in TOOLS_DIR. The
            // success test expects it to be kept.
            EXPECT_FALSE(fs::exists(korvel::TOOLS_DIR() / "SHA2-256SUMS"));
        }
    }
}

TEST_F(YtdlpInstall, VerifiedProgramReplacesTheOldOneForTheWholeEngine) {
    // No installed copy exists and the engine holds a bare name. A successful install must repoint
    // the engine itself, not just write the file.
    fs::remove(dl::YTDLP_BIN());
    djcore::tools::set_YTDLP("yt-dlp");  // as resolved at load: Debian's on PATH
    const std::string asset = machine_asset();
    offer(version_script("2099.12.31"),
          [asset](const std::string& d) { return d + "  " + asset + "\n"; });

    EXPECT_EQ(install(), "2099.12.31");
    EXPECT_NE(log.find("yt-dlp 2099.12.31 installed in " + korvel::TOOLS_DIR().string() + "."),
              std::string::npos)
        << log;
    EXPECT_EQ(dl::ytdlp_path(), dl::YTDLP_BIN());
    EXPECT_EQ(dl::status()["ytdlp"]["origin"], "installed");
    // Later downloads of this run read the engine's path at call time.
    EXPECT_EQ(djcore::tools::YTDLP(), dl::YTDLP_BIN().string());
    EXPECT_EQ(dl::versions()["ytdlp"], "2099.12.31");
    EXPECT_TRUE(fs::exists(korvel::TOOLS_DIR() / "SHA2-256SUMS"));
    EXPECT_FALSE(fs::exists(dl::YTDLP_BIN().string() + ".download"));
}

}  // namespace

namespace {

// Debian's yt_dlp module packed the way the project packs its zipimport release.
TEST_F(YtdlpInstall, ARealZipimportProgramInstallsAndRuns) {
    const fs::path module = "/usr/lib/python3/dist-packages/yt_dlp";
    if (machine_asset() != "yt-dlp" || !fs::exists(module / "__init__.py"))
        GTEST_SKIP() << "needs Python 3.10+ and Debian's yt-dlp package (scripts/setup.sh)";
    const fs::path src = scratch.path() / "src";
    const fs::path zipapp = scratch.path() / "yt-dlp.pyz";
    fs::create_directories(src);
    fs::copy(module, src / "yt_dlp", fs::copy_options::recursive);
    korvel_test::write_text(src / "__main__.py", "import sys, yt_dlp\nsys.exit(yt_dlp.main())\n");
    // zipapp packs the copied module with a __main__ that exits with yt_dlp.main()'s result, and
    // gives the archive an env-based python3 shebang.
    const auto made = djcore::process::_run({"python3", "-m", "zipapp", src.string(), "-p",
                                             "/usr/bin/env python3", "-o", zipapp.string()});
    ASSERT_EQ(made.returncode, 0) << made.err;
    const std::string program = korvel_test::read_text(zipapp);
    offer(program, [](const std::string& d) { return d + "  yt-dlp\n"; });

    const auto version = install();
    ASSERT_TRUE(version.has_value()) << log;
    // The package's own program runs the same module, so the installed archive must report the
    // same version.
    EXPECT_EQ(version, dl::ytdlp_version("/usr/bin/yt-dlp"));  // the same module's version
    EXPECT_EQ(korvel_test::read_text(dl::YTDLP_BIN()), program);
}

}  // namespace
