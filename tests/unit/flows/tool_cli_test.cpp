// The single tools and installers through the `korvel` program: each a job with its exit code.

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "djcore/deezer/token.hpp"
#include "djcore/process/process.hpp"
#include "flows_fixture.hpp"
#include "support/local_http.hpp"
#include "unit/runtime/pack_archive.hpp"

namespace {

namespace fs = std::filesystem;

// The built program under the test binary directory; each test runs it as a separate process.
const std::string KORVEL_PROGRAM = std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel";

// args is taken by value so the program path can be put in front without touching the caller's
// vector; env is passed through to _run as given.
djcore::process::RunResult korvel_cli(std::vector<std::string> args,
                                      const std::optional<djcore::Environment>& env = {}) {
    args.insert(args.begin(), KORVEL_PROGRAM);
    return djcore::process::_run(args, {.env = env});
}

}  // namespace

// One set folder goes through resync, export, usb and master in turn, then two argument errors are
// checked.
TEST_F(FlowsTest, SetFolderToolsRunFromTheCommandLine) {
    const fs::path folder = set("Late");
    fs::create_directories(folder);
    korvel_test::make_tone(folder / "B.mp3", 2.0);
    korvel_test::make_tone(folder / "A.mp3", 2.0);
    // The playlist lists B before A, the reverse of name order, so later checks can tell set order
    // from alphabetical order.
    korvel_test::write_text(folder / "playlist.m3u8", "#EXTM3U\nB.mp3\nA.mp3\n");

    const auto resync = korvel_cli({"resync", folder.string()});
    EXPECT_EQ(resync.returncode, 0) << resync.out << resync.err;
    EXPECT_NE(resync.out.find("Playlist 'Late' is back in the exact set order (2 tracks)."),
              std::string::npos)
        << resync.out;

    const auto exported = korvel_cli({"export", "--set", folder.string()});
    EXPECT_EQ(exported.returncode, 0) << exported.out << exported.err;
    const std::string xml = korvel_test::read_text(folder / "rekordbox.xml");
    // B appearing before A in the XML shows the export follows the m3u8 order that resync
    // restored.
    EXPECT_LT(xml.find("B.mp3"), xml.find("A.mp3"));  // in the repaired set order
    EXPECT_TRUE(fs::exists(folder / "traktor.nml"));

    korvel_test::TempDir stick;
    const auto usb = korvel_cli({"usb", "Late", "--stick", stick.path().string()});
    EXPECT_EQ(usb.returncode, 0) << usb.out << usb.err;
    // Files on the stick get a three-digit position prefix, and B is first in the set, hence "001
    // - B.mp3".
    EXPECT_TRUE(fs::exists(stick.path() / "Music/Late/001 - B.mp3")) << usb.out;

    const auto mastered = korvel_cli({"master", folder.string()});
    EXPECT_EQ(mastered.returncode, 0) << mastered.out << mastered.err;
    EXPECT_TRUE(fs::exists(folder / "A.flac")) << mastered.out;

    // A playlist name together with --set is refused with a message about one excluding the other;
    // giving neither exits with code 2 and a hint naming the --set form.
    const auto both = korvel_cli({"export", "Late", "--set", folder.string()});
    EXPECT_NE(both.returncode, 0);
    EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
    const auto neither = korvel_cli({"export"});
    EXPECT_EQ(neither.returncode, 2);
    EXPECT_NE(neither.err.find("or --set FOLDER"), std::string::npos) << neither.err;
}

// Each case gives the arguments, the exit code expected and text that must appear somewhere in the
// output.
TEST_F(FlowsTest, InstallersThatCannotFinishSaySoAndFail) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> said;
    };
    // The last case names a tool outside the accepted set; it exits with 105 and a message listing
    // the accepted names.
    const Case cases[] = {
        // The packs server is out of reach (the test's host map refuses it): both are tried.
        {{"install", "packs", "python", "stems"},
         1,
         {"Could not reach the Korvel DJ download server (",
          "Not everything could be installed — see above."}},
        // pip finds no package index (the test's index address is dead).
        {{"install", "tools", "deezer"},
         1,
         {"Setting up the Deezer environment (one-time, installing deemix)…",
          "Could not install deemix.", "Not everything could be installed — see above."}},
        {{"install", "tools", "spotify"}, 105, {"spotify not in {ytdlp,deezer}"}},
    };
    // Output and error streams are searched together, since a line may be written to either.
    for (const auto& c : cases) {
        const auto r = korvel_cli(c.args);
        // The last argument is printed to tell the cases apart when one fails.
        EXPECT_EQ(r.returncode, c.exit_code) << c.args.back() << r.out << r.err;
        for (const auto& line : c.said) {
            EXPECT_NE((r.out + r.err).find(line), std::string::npos) << line << "\n"
                                                                     << r.out << r.err;
        }
    }
}

// A local HTTP server serves both the release and a checksum list, and the host map sends requests
// for github.com to it.
TEST_F(FlowsTest, InstallToolsYtdlpInstallsTheVerifiedReleaseAndComponentsShowIt) {
    // The same program under every release name, so whichever this machine asks for is listed.
    korvel_test::TempDir release;
    // A shell script that prints a version, so the installer's version query yields "2031.02.03".
    const std::string program = "#!/bin/sh\necho 2031.02.03\n";
    korvel_test::write_text(release.path() / "program", program);
    // The digest is taken from the exact bytes served, and is listed under each release name so
    // any platform's lookup finds a matching line.
    const std::string digest = korvel_test::openssl_sha256(release.path() / "program");
    std::string sums;
    for (const char* name : {"yt-dlp", "yt-dlp_linux", "yt-dlp_linux_aarch64", "yt-dlp_macos"})
        sums += digest + "  " + name + "\n";
    korvel_test::LocalHttpServer server;
    // The route captures the requested file name: "SHA2-256SUMS" gets the checksum list, any other
    // name gets the program.
    server.server().Get(R"(/yt-dlp/yt-dlp/releases/latest/download/([\w.-]+))",
                        [&](const httplib::Request& req, httplib::Response& res) {
                            res.set_content(req.matches[1] == "SHA2-256SUMS" ? sums : program,
                                            "application/octet-stream");
                        });
    server.start();
    djcore::Environment env = djcore::current_environment();
    env["KORVEL_HOST_MAP"] = "github.com=" + server.base();
    env["KORVEL_HOST_MAP_STRICT"] = "1";

    const auto r = korvel_cli({"install", "tools", "ytdlp"}, env);
    EXPECT_EQ(r.returncode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("yt-dlp 2031.02.03 installed in"), std::string::npos) << r.out;
    // The installed file must hold exactly the bytes that were served.
    EXPECT_EQ(korvel_test::read_text(korvel::TOOLS_DIR() / "yt-dlp"), program);

    // The same environment is passed, so components sees the same host map; its output is parsed
    // as JSON.
    const auto shown = korvel_cli({"components", "--versions"}, env);
    ASSERT_EQ(shown.returncode, 0) << shown.out << shown.err;
    const auto state = nlohmann::json::parse(shown.out);
    EXPECT_EQ(state["tools"]["ytdlp"]["origin"], "installed") << state;
    EXPECT_EQ(state["tools"]["ytdlp"]["path"], (korvel::TOOLS_DIR() / "yt-dlp").string());
    EXPECT_EQ(state["versions"]["ytdlp"], "2031.02.03");
    // The packs server is out of reach here: the error takes the place of the offered packs.
    EXPECT_TRUE(state["packs"]["packs"].is_null()) << state;
    EXPECT_TRUE(state["packs"]["error"].is_string()) << state;
}

// The token comes on standard input (here a file, as a pipe or a terminal would give it) and is
// never shown back.
TEST_F(FlowsTest, DeezerTokenIsReadFromStandardInput) {
    // DEEZER_ARL is unset here so the token can come only from the input.
    korvel_test::ScopedEnv no_env_token("DEEZER_ARL", std::nullopt);
    // The shell redirects standard input from a file and then execs the program, so the exit code
    // and output are the program's own; $0 is the program path and $1 the input file.
    const auto token_from = [](const std::string& input) {
        korvel_test::TempDir in;
        korvel_test::write_text(in.path() / "input", input);
        return djcore::process::_run({"sh", "-c", "exec \"$0\" deezer token < \"$1\"",
                                      KORVEL_PROGRAM, (in.path() / "input").string()});
    };
    const fs::path file = djcore::deezer::arl_file();

    // Spaces and the newline around the token are trimmed: the saved file holds the token followed
    // by exactly one newline.
    const auto saved = token_from("  ARL-typed-secret \n");
    EXPECT_EQ(saved.returncode, 0) << saved.err;
    EXPECT_EQ(saved.out, "Deezer token saved.\n");
    EXPECT_EQ((saved.out + saved.err).find("ARL-typed-secret"), std::string::npos);
    EXPECT_EQ(korvel_test::read_text(file), "ARL-typed-secret\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Mode 0600: only the owner can read or write the saved token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An empty line deletes the saved file instead of saving an empty token.
    const auto deleted = token_from("\n");
    EXPECT_EQ(deleted.returncode, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "Deezer token deleted.\n");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FlowsTest, DeezerTokenTypedOnATerminalIsNotShown) {
    korvel_test::ScopedEnv no_env_token("DEEZER_ARL", std::nullopt);
    int terminal = -1;
    const char* program = KORVEL_PROGRAM.c_str();
    // forkpty gives the child a pseudo-terminal as its standard streams; _exit(127) is reached
    // only if execl fails.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(program, program, "deezer", "token", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string screen;
    // read_more appends whatever the terminal gives and returns false on end of input or error,
    // which ends both read loops once the child has exited.
    const auto read_more = [&] {
        char buf[256];
        const ssize_t n = ::read(terminal, buf, sizeof buf);
        if (n > 0) screen.append(buf, static_cast<std::size_t>(n));
        return n > 0;
    };
    const std::string question = "an empty line deletes the saved one): ";
    // Typing only after the prompt has appeared means the line is sent once the program is
    // reading.
    while (screen.find(question) == std::string::npos && read_more()) {
    }
    const std::string typed = "ARL-typed-on-a-terminal\n";
    ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // All remaining output is drained, so the screen holds everything the terminal echoed; the
    // typed token must not be in it.
    while (read_more()) {
    }
    ::close(terminal);
    int status = 0;
    // The child is reaped, and it must have exited normally with status 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_NE(screen.find("Deezer token saved."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("ARL-typed"), std::string::npos) << screen;
    EXPECT_EQ(korvel_test::read_text(djcore::deezer::arl_file()), "ARL-typed-on-a-terminal\n");
}
