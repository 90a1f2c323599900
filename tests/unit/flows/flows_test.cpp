#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "../download/fake_ytdlp.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/net/http.hpp"
#include "djcore/pioneerdb/stick_show.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tags/naming.hpp"
#include "flows_fixture.hpp"
#include "korvel/constants.hpp"
#include "korvel/core/core.hpp"
#include "korvel/flows/flows.hpp"
#include "support/event_recorder.hpp"
#include "support/fake_mixxx.hpp"
#include "support/temp_home.hpp"

using namespace korvel;
namespace fs = std::filesystem;
using korvel_test::drums;

namespace {

// Lists files and folders alike, sorted, so comparisons do not depend on directory order.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST_F(FlowsTest, LocalSetWithEveryAvailableStepIsPreparedAndInMixxx) {
    korvel_test::TempDir in;
    // Beta is created first, yet Alpha comes first in the set below, because the set is ordered by
    // BPM rather than by creation or name.
    drums(in.path() / "Beta - Fast.mp3", 128);
    drums(in.path() / "Alpha - Slow.mp3", 124);
    all_steps(true);
    // A lone A over a kick is as much A major as A minor; the classic detector's answer is the
    // one these names were written for. The log names keys in Open Key, the names keep Camelot.
    settings.update(OrderedJson{
        {"opt_stems", false}, {"key_detector", "classic"}, {"key_notation", "openkey"}});
    const auto done = run([&](Flows& f) { f.work_local({in.path()}, "Friday", std::nullopt); });
    EXPECT_EQ(done["result"], set("Friday").string());
    // With every step on, each track is renamed "BPM - Camelot - name" and mastered to FLAC, and
    // two playlist files are written.
    EXPECT_EQ(names(set("Friday")), (std::vector<std::string>{"124 - 8A - Alpha - Slow.flac",
                                                              "128 - 8A - Beta - Fast.flac",
                                                              "Friday.m3u8", "playlist.m3u8"}));
    // The progress line reports BPM and the Open Key notation, while the file name keeps Camelot.
    EXPECT_TRUE(logged("[1/2] 124 BPM  1m Am  Alpha - Slow.mp3"));
    const auto bc = djcore::tags::_read_bpm_cam(set("Friday") / "124 - 8A - Alpha - Slow.flac");
    EXPECT_EQ(bc.bpm, 124);
    EXPECT_EQ(bc.camelot, "8A");
    const auto probe =
        djcore::process::_run({"ffprobe", "-v", "error", "-show_entries", "format_tags",
                               (set("Friday") / "128 - 8A - Beta - Fast.flac").string()});
    // The mastering chain used is recorded in a MASTERING tag.
    EXPECT_NE(probe.out.find("MASTERING=club_master | highpass=f=28"), std::string::npos);
    EXPECT_NE(probe.out.find("REPLAYGAIN_TRACK_GAIN="), std::string::npos);
    const auto in_mixxx =
        djcore::mixxxdb::playlist_audio_files("Friday", [](const std::string&) {});
    ASSERT_EQ(in_mixxx.size(), 2u);
    // The Mixxx playlist follows the set order, so the slower track is first.
    EXPECT_EQ(in_mixxx[0].filename(), "124 - 8A - Alpha - Slow.flac");
    // Optional components that this build lacks say so instead of pretending.
    EXPECT_TRUE(logged("Tempo-lock skipped (beatgrid analyzer not available)."));
    EXPECT_TRUE(logged("Beatgrid/cues skipped (analyzer not available)."));
    EXPECT_FALSE(done["cancelled"].get<bool>());
}

namespace {

// A grid analyzer that records what the chain asks of it.
class RecordingGrid final : public GridAnalyzer {
  public:
    bool ensure_env(const djcore::LogFn&) override { return true; }
    bool warp_available() override { return true; }
    // Records the folder's name and whether the source format is kept, in one string per call.
    void warp_tracks(const Path& folder, bool keep_format, const djcore::LogFn&,
                     const djcore::ProgressFn&) override {
        calls.push_back("warp " + folder.filename().string() + (keep_format ? " (kept)" : ""));
    }
    void write_beatgrid_one(const Path& file, const djcore::LogFn&) override {
        calls.push_back("grid " + file.filename().string());
    }
    // Each call records the loop mode it was given along with the file name.
    void write_cues_one(const Path& file, djcore::beats::LoopMode mode,
                        const djcore::LogFn&) override {
        calls.push_back(
            std::string(mode == djcore::beats::LoopMode::Types ? "cues(types) " : "cues(best) ") +
            file.filename().string());
    }
    void write_cues_on_playlist(const std::string& playlist, djcore::beats::LoopMode,
                                const djcore::LogFn&, const djcore::ProgressFn&) override {
        calls.push_back("playlist cues " + playlist);
    }
    bool write_beatgrids(const std::string& playlist, const djcore::LogFn&,
                         const djcore::ProgressFn&) override {
        calls.push_back("playlist grids " + playlist);
        return true;
    }
    bool write_cues(const std::string& playlist, djcore::beats::LoopMode mode, const djcore::LogFn&,
                    const djcore::ProgressFn&) override {
        calls.push_back(std::string(mode == djcore::beats::LoopMode::Types
                                        ? "playlist cues(types) "
                                        : "playlist cues(best) ") +
                        playlist);
        return true;
    }
    std::vector<std::string> calls;
};

}  // namespace

TEST_F(FlowsTest, AnInstalledGridAnalyzerIsAskedForEveryTrackInSetOrder) {
    Core core;
    // The reference is taken before the pointer is moved. The object stays alive because the Core
    // now owns it.
    auto grid = std::make_unique<RecordingGrid>();
    RecordingGrid& recorded = *grid;
    core.grid = std::move(grid);
    Flows with_grid{runner, settings, core};
    korvel_test::TempDir in;
    drums(in.path() / "B.mp3", 128, 6);
    drums(in.path() / "A.mp3", 124, 6);
    all_steps(false);
    // Loop types are off, so cues are asked for in the "best" mode.
    settings.update(OrderedJson{
        {"opt_warp", true}, {"opt_bpm", true}, {"opt_cues", true}, {"opt_loop_types", false}});
    runner.spawn([&](JobRunner&) { with_grid.work_local({in.path()}, "Gridded", std::nullopt); });
    // Waits for the first "done", since nothing else has run on this runner.
    ASSERT_TRUE(events.wait_for("done", 1, std::chrono::seconds(120)));
    runner.wait_idle();
    // The warp runs once over the whole set with its format kept. Grid and cues then follow track
    // by track in BPM order, and with the key step off the names carry only a BPM prefix.
    EXPECT_EQ(recorded.calls,
              (std::vector<std::string>{"warp Gridded (kept)", "grid 124 - A.mp3",
                                        "cues(best) 124 - A.mp3", "grid 128 - B.mp3",
                                        "cues(best) 128 - B.mp3"}));
    EXPECT_FALSE(logged("Beatgrid/cues skipped (analyzer not available)."));
}

TEST_F(FlowsTest, BeatgridToolRunsGridsThenCuesOnTheFoldersPlaylist) {
    all_steps(false);
    settings.update(OrderedJson{{"opt_loop_types", true}});
    const fs::path folder = home() / "Music" / "Set: One";
    // The fixture's empty Core has no analyzer, so this run ends with a null result.
    const auto none_done = run([&](Flows& f) { f.work_beatgrid(folder); });
    EXPECT_TRUE(none_done["result"].is_null());
    EXPECT_TRUE(logged("Beatgrid/cues skipped (analyzer not available)."));

    Core core;
    auto grid = std::make_unique<RecordingGrid>();
    RecordingGrid& recorded = *grid;
    core.grid = std::move(grid);
    Flows with_grid{runner, settings, core};
    runner.spawn([&](JobRunner&) { with_grid.work_beatgrid(folder); });
    // Waits for the second "done", because the run above produced the first.
    ASSERT_TRUE(events.wait_for("done", 2, std::chrono::seconds(60)));
    runner.wait_idle();
    EXPECT_EQ(events.of("done").back()["result"], folder.string());
    // The colon in the folder name becomes an underscore in the playlist name. The playlist grids
    // are written before its cues, in the "types" mode.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"playlist grids Set_ One",
                                                        "playlist cues(types) Set_ One"}));
    EXPECT_TRUE(logged("Set: Set_ One\n"));
}

TEST_F(FlowsTest, EverySwitchOffOnlyStagesAndBuildsThePlaylist) {
    korvel_test::TempDir in;
    drums(in.path() / "One.mp3", 120, 6);
    all_steps(false);
    settings.update(OrderedJson{{"opt_harm", true}});  // without opt_bpm: still no order
    run([&](Flows& f) { f.work_local({in.path()}, "Plain", std::nullopt); });
    EXPECT_EQ(names(set("Plain")), (std::vector<std::string>{"One.mp3"}));
    EXPECT_EQ(djcore::mixxxdb::playlist_audio_files("Plain", [](const std::string&) {}).size(), 1u);
}

// The chain's stick step puts the set's playlist on the stick; the Pioneer tool then adds the
// device database to the same stick, which the stick reader lists back.
TEST_F(FlowsTest, LocalSetGoesOntoAStickAndThePioneerToolAddsItsDatabase) {
    korvel_test::TempDir in, stick;
    drums(in.path() / "One.mp3", 120, 6);
    drums(in.path() / "Two.mp3", 124, 6);
    all_steps(false);
    const Core core = build_core();
    Flows usb{runner, settings, core};
    // The third argument is the stick folder, which turns on the chain's stick step.
    run_on(usb, [&](Flows& f) { f.work_local({in.path()}, "Plain", stick.path().string()); });
    // On the stick, the files are numbered in set order.
    EXPECT_TRUE(fs::exists(stick.path() / "Music/Plain/001 - One.mp3"));
    EXPECT_TRUE(fs::exists(stick.path() / "Music/Plain/002 - Two.mp3"));
    EXPECT_TRUE(fs::exists(stick.path() / "rekordbox.xml"));
    EXPECT_FALSE(fs::exists(stick.path() / "PIONEER"));  // the chain writes no device database

    // The same playlist is sent to the same stick, with the device database requested.
    const auto done =
        run_on(usb, [&](Flows& f) { f.work_pioneer({"Plain"}, stick.path().string(), true); });
    EXPECT_EQ(done["result"], stick.path().string());
    const auto shown =
        djcore::pioneerdb::describe_stick(stick.path(), settings.text("onelibrary_key"));
    EXPECT_EQ(shown["export.pdb"]["tracks"].size(), 2u);
    EXPECT_EQ(shown["exportLibrary.db"]["tracks"], 2);
    EXPECT_EQ(shown["exportLibrary.db"]["playlist_names"], nlohmann::json::array({"Plain"}));
    // Both tracks were already on the stick, so none is copied again.
    EXPECT_TRUE(logged("Copied: 0 new, 2 were already there"));
}

namespace {

// Hands back a set summary and records the request it got.
class StandInUsbExport final : public UsbExport {
  public:
    explicit StandInUsbExport(djcore::pioneer::Summary summary) : summary_(std::move(summary)) {}
    // Keeps the request for the test to inspect and answers with the summary it was given.
    djcore::pioneer::Summary export_playlists(const UsbRequest& request, const djcore::LogFn&,
                                              const djcore::ProgressFn&, const StatusFn&) override {
        asked = request;
        return summary_;
    }
    UsbRequest asked;

  private:
    djcore::pioneer::Summary summary_;
};

}  // namespace

// Only a summary naming a written rekordbox.xml gets the player hint, and only one without
// errors gives the stick as the result.
TEST_F(FlowsTest, PioneerToolFinishesWithTheStickOnlyWhenItsXmlWasWritten) {
    const std::string on_a_cdj =
        "\nOn a CDJ/XDJ: plug in the stick → browse to Music/<playlist>. For a real Pioneer "
        "database: import rekordbox.xml in rekordbox and use 'Export to device' on the same "
        "stick.";
    const std::string stick = (home() / "STICK").string();
    struct Case {
        const char* name;
        bool xml;
        bool failed_render;
        bool stick_result;
    };
    const Case cases[] = {
        {"xml written", true, false, true},
        {"no xml", false, false, false},
        {"xml but a failed render", true, true, false},
    };
    for (const auto& c : cases) {
        djcore::pioneer::Summary summary;
        // Only the cases that have a written XML name it in the summary.
        if (c.xml) summary.xml = fs::path(stick) / "rekordbox.xml";
        if (c.failed_render) summary.errors.push_back({"A.mp3", "render failed"});
        Core core;
        auto usb = std::make_unique<StandInUsbExport>(summary);
        StandInUsbExport& recorded = *usb;
        core.usb = std::move(usb);
        Flows with_usb{runner, settings, core};
        // The fixture's log grows across the loop, so this index limits the checks to lines from
        // this case's run.
        const auto from = static_cast<std::ptrdiff_t>(logs().size());
        const auto done = run_on(with_usb, [&](Flows& f) {
            f.work_pioneer({"Late", "Early"}, stick, true);
        });
        const auto all = logs();
        const auto said = [&](const std::string& line) {
            return std::find(all.begin() + from, all.end(), line) != all.end();
        };
        // The result is the stick only when an XML exists and no render failed. Otherwise it is
        // JSON null.
        EXPECT_EQ(done["result"], c.stick_result ? nlohmann::json(stick) : nlohmann::json())
            << c.name;
        // The playlists keep the order they were given in, both in the header and in the request.
        EXPECT_TRUE(said("USB: " + stick + "\nPlaylists: Late, Early\n")) << c.name;
        EXPECT_EQ(said(on_a_cdj), c.xml) << c.name;
        EXPECT_EQ(recorded.asked.playlists, (std::vector<std::string>{"Late", "Early"}));
        EXPECT_TRUE(recorded.asked.device_db);
    }
}

TEST_F(FlowsTest, NothingToStageEndsWithoutResult) {
    korvel_test::TempDir in;
    const auto done = run([&](Flows& f) { f.work_local({in.path()}, "Empty", std::nullopt); });
    EXPECT_TRUE(done["result"].is_null());
    EXPECT_TRUE(logged("No audio files found (mp3, m4a, flac, wav, ogg, opus)."));
}

TEST_F(FlowsTest, DuplicatesAreNotDownloadedButJoinThePlaylist) {
    korvel_test::FakeYtdlp yt;
    // An older set in the base folder already holds the track under a "BPM - key" name.
    fs::create_directories(home() / "Music/Korvel DJ/Old Set");
    drums(home() / "Music/Korvel DJ/Old Set/128 - 8A - Artist - Title.mp3", 128, 6);
    all_steps(false);
    settings.update(OrderedJson{{"opt_dedup", true}, {"source", "youtube"}, {"opt_qc", false}});
    const auto done =
        run([&](Flows& f) { f.work("Artist - Title\n", std::string("New Set"), std::nullopt); });
    EXPECT_EQ(done["result"], set("New Set").string());
    EXPECT_TRUE(
        logged("Every track is already in your library — no downloads, only the Mixxx playlist is "
               "(re)built."));
    EXPECT_TRUE(yt.calls().empty());
    const auto files = djcore::mixxxdb::playlist_audio_files("New Set", [](const std::string&) {});
    ASSERT_EQ(files.size(), 1u);
    // The new playlist points at the file in the old set instead of at a copy.
    EXPECT_EQ(files[0].parent_path().filename(), "Old Set");
}

TEST_F(FlowsTest, PrepareDownloadsThroughTheStandInAndFallsBackFromDeezer) {
    korvel_test::FakeYtdlp yt;
    yt.youtube("v1\tArtist - Topic\t\t\thttps://yt/v1\tSong\n");
    all_steps(false);
    const auto done = run([&](Flows& f) { f.work("Artist - Song", std::nullopt, std::nullopt); });
    EXPECT_TRUE(logged("No Deezer token → everything via YouTube."));
    EXPECT_TRUE(logged("\nDownloaded: 1 | already there: 0 | failed: 0"));
    const fs::path folder = done["result"].get<std::string>();
    // A set without a name gets a folder starting with "download-".
    EXPECT_EQ(folder.filename().string().rfind("download-", 0), 0u);
    EXPECT_TRUE(fs::exists(folder / "Artist - Song.mp3"));
    EXPECT_TRUE(
        logged("Match QC: 1 of 1 track(s) suspicious — see qc_report.txt:"));  // an 8 s stand-in
}

TEST_F(FlowsTest, SetNamesNeverLeaveTheBaseFolder) {
    korvel_test::TempDir in;
    drums(in.path() / "One.mp3", 120, 4);
    all_steps(false);
    const fs::path base = home() / "Music/Korvel DJ";
    fs::create_directories(base);
    korvel_test::write_text(base / "keep.mp3", "the user's own file beside the sets");
    const std::string long_name(300, 'x');
    // Computed once, before the runs, so that the empty and dot names can be compared against it.
    const std::string dated = korvel::dated_set_name();
    // Dots and blank names fall back to the dated name, and a slash becomes an underscore. Other
    // scripts are kept. Surrounding spaces are trimmed and an e followed by a combining accent is
    // joined into é. The 300-character name is cut to 255.
    const std::pair<std::string, std::string> cases[] = {
        {"..", dated},
        {".", dated},
        {"   ", dated},
        {"a/..", "a_.."},
        {"ок", "ок"},
        {" e\u0301té ", "\u00e9t\u00e9"},
        {long_name, std::string(255, 'x')},
    };
    for (const auto& [given, folder] : cases) {
        const auto done = run([&](Flows& f) { f.work_local({in.path()}, given, std::nullopt); });
        EXPECT_EQ(done["result"], (base / folder).string()) << given;
        // A null result has already failed the check above, and there is no folder left to
        // inspect.
        if (done["result"].is_null()) continue;
        EXPECT_EQ(fs::path(done["result"].get<std::string>()).parent_path(), base) << given;
        EXPECT_TRUE(fs::exists(base / folder / "One.mp3")) << given;
    }
    // The user's file beside the sets is left untouched.
    EXPECT_EQ(korvel_test::read_text(base / "keep.mp3"), "the user's own file beside the sets");
}

TEST_F(FlowsTest, ASetWithNothingDownloadedEndsWithoutResult) {
    korvel_test::FakeYtdlp yt;
    yt.youtube("v1\tArtist - Topic\t\t\thttps://yt/fail1\tSong\n");
    settings.update(OrderedJson{{"source", "youtube"}});
    const auto done = run([&](Flows& f) { f.work("Artist - Song", std::nullopt, std::nullopt); });
    EXPECT_TRUE(done["result"].is_null());
    EXPECT_TRUE(logged("\nNothing was downloaded — see the failures above."));
    // With nothing downloaded, the chain stops before the match check and before ReplayGain.
    for (const auto& line : logs()) {
        EXPECT_EQ(line.find("Match QC"), std::string::npos) << line;
        EXPECT_EQ(line.find("ReplayGain written"), std::string::npos) << line;
    }
}

TEST_F(FlowsTest, UnreadableFilesAreReportedOnceAndNeverReachPlaylistOrExports) {
    korvel_test::TempDir in;
    drums(in.path() / "Alpha - Slow.mp3", 124, 6);
    drums(in.path() / "Beta - Fast.mp3", 128, 6);
    // 64 KiB of bytes computed from each index, the same on every run and not valid audio.
    std::string noise(64 * 1024, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Four kinds of bad input: noise, plain text, an empty file and the first 1500 bytes of a real
    // MP3.
    const std::map<std::string, std::string> bad = {
        {"noise.mp3", noise},
        {"text.flac", "this is a text, not a FLAC file\n"},
        {"empty.m4a", ""},
        {"cut.mp3", korvel_test::read_text(in.path() / "Alpha - Slow.mp3").substr(0, 1500)},
    };
    for (const auto& [name, bytes] : bad) korvel_test::write_text(in.path() / name, bytes);
    all_steps(true);
    settings.update(OrderedJson{{"opt_stems", false}});
    Core with_export = korvel::build_core();
    Flows exporting{runner, settings, with_export};

    // The body ignores its Flows argument and runs the exporting flows, which hold the real Core.
    const auto done =
        run([&](Flows&) { exporting.work_local({in.path()}, "Mixed", std::nullopt); });
    EXPECT_EQ(done["result"], set("Mixed").string());
    const auto lines = logs();
    for (const auto& [name, bytes] : bad) {
        // Each bad file is named in exactly one log line, the one that leaves it out.
        const auto mentions = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(name) != std::string::npos;
        });
        EXPECT_EQ(mentions, 1) << name;
        EXPECT_TRUE(logged("Cannot read " + name + " as audio — left out of the set.")) << name;
        // Each bad file is kept byte for byte in the set's "not audio" folder.
        EXPECT_EQ(korvel_test::read_text(set("Mixed") / "not audio" / name), bytes) << name;
    }
    EXPECT_TRUE(
        logged("\n4 file(s) could not be read as audio and were left out of the set — "
               "they are in the \"not audio\" folder."));
    const auto in_mixxx = djcore::mixxxdb::playlist_audio_files("Mixed", [](const std::string&) {});
    ASSERT_EQ(in_mixxx.size(), 2u);
    // Neither export lists any of the bad files.
    for (const char* exported : {"rekordbox.xml", "traktor.nml"}) {
        const std::string text = korvel_test::read_text(set("Mixed") / exported);
        EXPECT_NE(text.find("Alpha"), std::string::npos) << exported;
        for (const auto& [name, bytes] : bad) {
            EXPECT_EQ(text.find(name), std::string::npos) << exported << " lists " << name;
        }
    }
}

TEST_F(FlowsTest, ASetOfOnlyUnreadableFilesEndsWithoutResult) {
    korvel_test::TempDir in;
    korvel_test::write_text(in.path() / "text.flac", "not audio at all");
    korvel_test::write_text(in.path() / "empty.m4a", "");
    const auto done = run([&](Flows& f) { f.work_local({in.path()}, "Bad", std::nullopt); });
    EXPECT_TRUE(done["result"].is_null());
    EXPECT_TRUE(logged("\nNone of the files could be read as audio — nothing to prepare."));
    // Even when nothing is usable, the unreadable files are still set aside in "not audio".
    EXPECT_TRUE(fs::exists(set("Bad") / "not audio" / "text.flac"));
}

TEST_F(FlowsTest, NoTracksFound) {
    const auto done = run([&](Flows& f) { f.work("nothing to see", std::nullopt, std::nullopt); });
    EXPECT_TRUE(done["result"].is_null());
    EXPECT_TRUE(logged("No tracks found. Check the link."));
}

TEST_F(FlowsTest, WaitsWhileMixxxRuns) {
    korvel_test::TempDir bin;
    korvel_test::FakeMixxxName name;
    // A copy of sleep under the name the flow looks for makes a running process look like Mixxx.
    const fs::path exe = bin.path() / korvel_test::fake_mixxx_name();
    fs::copy_file("/bin/sleep", exe);
    auto mixxx = djcore::process::ChildProcess::spawn({exe.string(), "30"}, {});
    // A 50 ms poll keeps the wait short once the process ends.
    flows.mixxx_poll = std::chrono::milliseconds(50);
    runner.spawn([&](JobRunner& job) {
        flows._wait_for_mixxx("write grid, cues and stems to Mixxx");
        job.done("waited");
    });
    // Allows about 2 s (200 × 10 ms) for the first status to appear.
    for (int i = 0; i < 200 && events.count("status") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(events.of("status").at(0), "Waiting for you to close Mixxx…");
    // While the process lives, the job must not finish.
    EXPECT_EQ(events.count("done"), 0u);
    mixxx.kill();
    // Reaping the child ensures that the next poll no longer sees it.
    mixxx.wait();
    ASSERT_TRUE(events.wait_for("done"));
    EXPECT_TRUE(logged("Mixxx closed — continuing with grid/cues/stems.\n"));
}

TEST_F(FlowsTest, StopDuringMasteringKeepsFinishedTracksAndNoTemporaryFiles) {
    korvel_test::TempDir in;
    // Six 60 s WAVs make mastering long enough to stop partway.
    for (int i = 0; i < 6; ++i) drums(in.path() / ("T" + std::to_string(i) + ".wav"), 120, 60);
    all_steps(false);
    settings.update(OrderedJson{{"opt_master", true}});
    runner.spawn([&](JobRunner&) { flows.work_local({in.path()}, "Stopped", std::nullopt); });
    // Any status so far, not only the latest: a loaded machine may pass "(2/6)" between polls.
    for (int i = 0; i < 3000; ++i) {
        // Polls for up to about 15 s (3000 × 5 ms) for the second track's status.
        const auto st = events.of("status");
        if (std::find(st.begin(), st.end(), "Mastering (2/6)…") != st.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner.cancel();
    ASSERT_TRUE(events.wait_for("done", 1, std::chrono::seconds(60)));
    runner.wait_idle();
    // Cancelling ends the job with exactly one "done", marked cancelled.
    EXPECT_EQ(events.count("done"), 1u);
    EXPECT_TRUE(events.of("done")[0]["cancelled"].get<bool>());
    int masters = 0;
    for (const auto& n : names(set("Stopped"))) {
        // No temporary master may be left behind.
        EXPECT_EQ(n.find(".tmp.flac"), std::string::npos) << n;
        // The size check keeps the compare within the name, and only names ending in ".flac" count
        // as finished masters.
        masters += n.size() > 5 && n.compare(n.size() - 5, 5, ".flac") == 0;
    }
    EXPECT_GE(masters, 1);
    EXPECT_EQ(names(set("Stopped")).size(), 6u);  // every track is there, mastered or not
}
