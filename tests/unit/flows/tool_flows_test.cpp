// The single tools on a set folder and the component installers, over stand-in seams.

#include <gtest/gtest.h>

#include <thread>

#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/process/child_process.hpp"
#include "flows_fixture.hpp"
#include "support/fake_mixxx.hpp"

namespace fs = std::filesystem;

namespace {

// A pack installer that fails the packs it is told to and remembers every attempt.
class StandInPacks final : public korvel::PackInstaller {
  public:
    // attempts is held by reference, so the test reads back every pack name tried after the
    // installer is gone.
    explicit StandInPacks(std::vector<std::string> failing, std::vector<std::string>& attempts)
        : failing_(std::move(failing)), attempts_(attempts) {}
    // The name is recorded before success is decided, so failed packs appear in attempts too; each
    // attempt logs one line, and any pack listed in failing returns false.
    bool install(const std::string& pack, const djcore::LogFn& log) override {
        attempts_.push_back(pack);
        const bool fails = std::find(failing_.begin(), failing_.end(), pack) != failing_.end();
        log(fails ? "Could not install " + pack + "." : pack + " installed.");
        return !fails;
    }

  private:
    std::vector<std::string> failing_;
    std::vector<std::string>& attempts_;
};

// The leading newline is part of the logged line, so the expected lines must include it.
constexpr const char* NOT_EVERYTHING = "\nNot everything could be installed — see above.";

}  // namespace

// Each case installs either runtime packs or tools. Every named component is attempted even after
// a failure, and only a run where all succeed ends with "Done." and the result "tools".
TEST_F(FlowsTest, InstallersAttemptEverythingAndOnlyFullSuccessGivesAResult) {
    struct Case {
        const char* what;
        bool runtime;  // work_install_runtime, else work_install_tools
        std::vector<std::string> names;
        std::optional<std::vector<std::string>> failing_packs;  // nothing: no pack installer
        bool ytdlp = false, deezer = false;                     // tool installers present
        // What install_deezer returns once it has logged.
        bool deezer_ok = true;
        // The expected "result" of the job's "done" event: null for any failure or missing
        // installer.
        nlohmann::json result;
        std::vector<std::string> lines;
        // The pack names install received, in order.
        std::vector<std::string> attempts;
    };
    const Case cases[] = {
        {"no pack installer",
         true,
         {"demucs"},
         std::nullopt,
         false,
         false,
         true,
         nullptr,
         {"Installing runtime packs is not available in this build."},
         {}},
        {"first of two packs fails",
         true,
         {"demucs", "uvr"},
         std::vector<std::string>{"demucs"},
         false,
         false,
         true,
         nullptr,
         {"Could not install demucs.", "uvr installed.", NOT_EVERYTHING},
         {"demucs", "uvr"}},
        {"every pack installs",
         true,
         {"python", "uvr"},
         std::vector<std::string>{},
         false,
         false,
         true,
         "tools",
         {"python installed.", "uvr installed.", "\nDone."},
         {"python", "uvr"}},
        {"no tool installers",
         false,
         {"ytdlp", "deezer"},
         std::nullopt,
         false,
         false,
         true,
         nullptr,
         {"Installing yt-dlp is not available in this build.",
          "Installing deemix (Deezer) is not available in this build.", NOT_EVERYTHING},
         {}},
        {"both tools install",
         false,
         {"deezer", "ytdlp"},
         std::nullopt,
         true,
         true,
         true,
         "tools",
         {"yt-dlp 2026.12.01", "deemix", "\nDone."},
         {}},
        {"deezer fails after yt-dlp",
         false,
         {"ytdlp", "deezer"},
         std::nullopt,
         true,
         true,
         false,
         nullptr,
         {"yt-dlp 2026.12.01", "deemix", NOT_EVERYTHING},
         {}},
    };
    // Each case builds its own Core and Flows over the shared runner, so only that case's
    // installers are set.
    for (const auto& c : cases) {
        std::vector<std::string> attempts;
        korvel::Core core;
        if (c.failing_packs)
            core.packs = std::make_unique<StandInPacks>(*c.failing_packs, attempts);
        if (c.ytdlp) {
            core.tools.install_ytdlp = [](const djcore::LogFn& log) {
                log("yt-dlp 2026.12.01");
                return std::optional<std::string>("2026.12.01");
            };
        }
        if (c.deezer) {
            // deezer_ok is copied into the lambda, so it stays valid after the loop moves on to
            // the next case.
            core.tools.install_deezer = [ok = c.deezer_ok](const djcore::LogFn& log) {
                log("deemix");
                return ok;
            };
        }
        korvel::Flows installing{runner, settings, core};
        // The shared log keeps every case's lines; counting them first lets this job's lines be
        // sliced off afterwards.
        const std::size_t logs_before = events.count("log");
        const auto done = run_on(installing, [&](korvel::Flows& f) {
            c.runtime ? f.work_install_runtime(c.names) : f.work_install_tools(c.names);
        });
        EXPECT_EQ(done["result"], c.result) << c.what;
        // This job's lines after the runner's own note of the log file.
        const auto all = logs();
        ASSERT_GT(all.size(), logs_before) << c.what;
        // The job's first line is the runner's note of the log file; rfind(..., 0) tests that
        // prefix only.
        EXPECT_EQ(all[logs_before].rfind("(log file: ", 0), 0u) << c.what;
        // Every later line must match c.lines exactly and in order.
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + static_cast<long>(logs_before) + 1, all.end()),
            c.lines)
            << c.what;
        EXPECT_EQ(attempts, c.attempts) << c.what;
    }
    // Statuses name the component being installed.
    const auto statuses = events.of("status");
    // The statuses are collected over every case above.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Installing uvr…"), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Installing deemix (Deezer)…"),
              statuses.end());
}

TEST_F(FlowsTest, ExportWritesTheCollectionFilesOfTheFoldersPlaylist) {
    const fs::path folder = set("Friday: Late");
    fs::create_directories(folder);
    korvel_test::drums(folder / "Artist - One.mp3", 124, 4);
    const auto name = djcore::mixxxdb::add_to_mixxx(folder, std::nullopt, [](const auto&) {});
    // The colon in the folder name becomes an underscore in the playlist name.
    ASSERT_EQ(name, "Friday_ Late");

    // The fixture's own Core has no exporter, so the job logs that export is unavailable and gives
    // a null result.
    const auto missing = run([&](korvel::Flows& f) { f.work_export(folder); });
    EXPECT_TRUE(missing["result"].is_null());
    EXPECT_TRUE(logged("The rekordbox / Traktor / Serato export is not available in this build."));

    // With opt_export off, work_export still exports.
    settings.update(korvel::OrderedJson{{"opt_export", false}});  // the tool exports regardless
    const korvel::Core core = korvel::build_core();
    korvel::Flows exporting{runner, settings, core};
    // With the core from build_core the result is the folder, and both collection files name the
    // track.
    const auto done = run_on(exporting, [&](korvel::Flows& f) { f.work_export(folder); });
    EXPECT_EQ(done["result"], folder.string());
    EXPECT_TRUE(logged("Set: Friday_ Late\n"));
    EXPECT_EQ(events.of("status").back(), "Exporting (rekordbox + Serato)…");
    for (const char* file : {"rekordbox.xml", "traktor.nml"}) {
        EXPECT_NE(korvel_test::read_text(folder / file).find("One.mp3"), std::string::npos) << file;
    }
}

TEST_F(FlowsTest, RepairWaitsForMixxxToCloseThenRebuildsThePlaylistInSetOrder) {
    const fs::path folder = set("Repair");
    fs::create_directories(folder);
    korvel_test::drums(folder / "B.mp3", 124, 3);
    korvel_test::drums(folder / "A.mp3", 124, 3);
    korvel_test::write_text(folder / "playlist.m3u8", "#EXTM3U\nB.mp3\nA.mp3\n");

    korvel_test::TempDir bin;
    korvel_test::FakeMixxxName mixxx_name;
    // A copy of sleep under the name returned by fake_mixxx_name, running for 30 s, keeps the flow
    // waiting.
    const fs::path exe = bin.path() / korvel_test::fake_mixxx_name();
    fs::copy_file("/bin/sleep", exe);
    auto mixxx = djcore::process::ChildProcess::spawn({exe.string(), "30"}, {});
    // A 50 ms poll lets the job notice soon after the process is killed.
    flows.mixxx_poll = std::chrono::milliseconds(50);
    runner.spawn([&](korvel::JobRunner&) { flows.work_resync(folder); });
    // Waits at most 500 × 10 ms = 5 s for the first status.
    for (int i = 0; i < 500 && events.count("status") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(events.of("status").at(0), "Waiting for you to close Mixxx…");
    // No "done" may arrive while the process still runs.
    EXPECT_EQ(events.count("done"), 0u);
    mixxx.kill();
    mixxx.wait();
    ASSERT_TRUE(events.wait_for("done", 1, std::chrono::seconds(60)));
    runner.wait_idle();

    EXPECT_EQ(events.of("done").back()["result"], folder.string());
    EXPECT_TRUE(logged("Set folder: " + folder.string() + "\n"));
    EXPECT_TRUE(
        logged("Playlist 'Repair' is back in the exact set order (2 tracks). Start Mixxx "
               "to see it."));
    const auto files = djcore::mixxxdb::playlist_audio_files("Repair", [](const auto&) {});
    ASSERT_EQ(files.size(), 2u);
    // Read back from the database, the playlist starts with B, as in the m3u8.
    EXPECT_EQ(files[0].filename(), "B.mp3");

    fs::create_directories(home() / "Nothing here");
    // A folder with neither an order playlist nor audio gives a null result and a message.
    const auto empty = run([&](korvel::Flows& f) { f.work_resync(home() / "Nothing here"); });
    EXPECT_TRUE(empty["result"].is_null());
    EXPECT_TRUE(logged("No order playlist or audio found in this folder."));
}
