// The stems flow over Mixxx playlists, with a stand-in splitter and export that record what the
// flow asks of them: exports go per set folder, a playlist spread over folders is not exported.

#include <gtest/gtest.h>

#include <algorithm>

#include "djcore/mixxxdb/playlists.hpp"
#include "korvel/core/core.hpp"
#include "korvel/flows/flows.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_home.hpp"

using namespace korvel;

namespace {

namespace fs = std::filesystem;

// Every call the flow makes on the two recorders is appended here in call order, so a test can
// compare whole sequences; env is what ensure_env answers.
struct StemCalls {
    // Set to false to make ensure_env fail; the flow then logs that the splitter is not available,
    // returns a null result and makes no split or club calls.
    bool env = true;
    std::vector<std::pair<std::string, std::size_t>> split;  // playlist, number of files
    std::vector<std::string> club;
    std::vector<std::pair<std::string, fs::path>> exported;
};

// Only ensure_env, split_playlist and make_club_playlist leave traces; the other overrides do
// nothing or return fixed values.
class RecordingStems final : public StemSplitter {
  public:
    explicit RecordingStems(StemCalls& calls) : calls_(calls) {}
    bool ensure_env(const djcore::LogFn&) override { return calls_.env; }
    bool ensure_vocal_env(const djcore::LogFn&) override { return true; }
    bool preset_is_hybrid(const std::string&) const override { return false; }
    void split_one(const Path&, const std::string&, const djcore::LogFn&) override {}
    void link_stems(const Path&, const Paths&, const djcore::LogFn&) override {}
    void make_club_dir(const Path&, const std::string&, const djcore::LogFn&,
                       const djcore::ProgressFn&) override {}
    int split_dir(const Path&, const std::string&, const djcore::LogFn&,
                  const djcore::ProgressFn&) override {
        return 0;
    }
    // Records the name and file count, then reports progress once per file as 1/n up to n/n, and
    // returns n as the number split; for "Spread" with 3 files that is 1/3, 2/3, 3/3 and a return
    // of 3.
    int split_playlist(const std::string& playlist, const Paths& files, const std::string&,
                       const djcore::LogFn&, const djcore::ProgressFn& progress) override {
        calls_.split.emplace_back(playlist, files.size());
        for (std::size_t i = 0; i < files.size(); ++i) progress(int(i + 1), int(files.size()));
        return int(files.size());
    }
    // Called for every requested name, even one with no tracks, so the club list can be longer
    // than the split list.
    void make_club_playlist(const std::string& playlist, const djcore::LogFn&,
                            const djcore::ProgressFn&) override {
        calls_.club.push_back(playlist);
    }

  private:
    StemCalls& calls_;
};

// Records each export with the folder the flow chose for that playlist.
class RecordingExport final : public DjSoftwareExport {
  public:
    explicit RecordingExport(StemCalls& calls) : calls_(calls) {}
    void export_playlist(const std::string& playlist, const fs::path& folder,
                         const djcore::LogFn&) override {
        calls_.exported.emplace_back(playlist, folder);
    }

  private:
    StemCalls& calls_;
};

// Each test gets a fresh home with an empty library database and both recorders installed in core,
// with opt_export and opt_club switched on so the flow goes as far as the export and club steps.
class StemsFlows : public korvel_test::TempHomeTest {
  protected:
    StemsFlows() {
        fs::create_directories(home() / ".mixxx");
        fs::copy_file(fs::path(KORVEL_SHARED_FIXTURES) / "mixxx/mixxxdb-2.3.3-empty.sqlite",
                      home() / ".mixxx/mixxxdb.sqlite");
        core.stems = std::make_unique<RecordingStems>(calls);
        core.dj_export = std::make_unique<RecordingExport>(calls);
        settings.update(OrderedJson{{"opt_export", true}, {"opt_club", true}});
    }
    // playlists is captured by reference, which holds because run waits for the "done" event (up
    // to 60 s) and for the runner to go idle before returning; the result is that of the last
    // "done".
    nlohmann::json run(const std::vector<std::string>& playlists) {
        runner.spawn([&](JobRunner&) { flows.work_stems_playlists(playlists); });
        EXPECT_TRUE(events.wait_for("done", 1, std::chrono::seconds(60)));
        runner.wait_idle();
        return events.of("done").back()["result"];
    }
    // Compares whole log lines, so the expected text must match exactly, including any leading
    // newline.
    bool logged(const std::string& line) const {
        const auto all = events.of("log");
        return std::find(all.begin(), all.end(), nlohmann::json(line)) != all.end();
    }

    StemCalls calls;
    korvel_test::EventRecorder events;
    Settings settings;
    // Members are built in declaration order: events must come before runner (it takes
    // events.sink()), and runner, settings and core before flows.
    JobRunner runner{events.sink()};
    Core core;
    Flows flows{runner, settings, core};
};

TEST_F(StemsFlows, PlaylistsAreExportedPerFolderAndASpreadPlaylistIsNot) {
    const fs::path one = home() / "Music/One", two = home() / "Music/Two";
    fs::create_directories(one);
    fs::create_directories(two);
    korvel_test::make_tone(one / "A1.mp3", 2);
    korvel_test::make_tone(one / "A2.mp3", 2);
    korvel_test::make_tone(two / "B1.mp3", 2);
    const auto quiet = [](const std::string&) {};
    ASSERT_TRUE(djcore::mixxxdb::add_to_mixxx(one, "One", quiet));
    ASSERT_TRUE(djcore::mixxxdb::add_to_mixxx(two, "Two", quiet));
    // "Spread" holds folder One's two files plus B1 from folder Two: 3 tracks over two folders.
    ASSERT_TRUE(djcore::mixxxdb::add_to_mixxx(one, "Spread", quiet, {two / "B1.mp3"}));

    // An unknown name sits in the middle to show that the flow goes on to "Two" after it.
    const auto result = run({"One", "Spread", "No such list", "Two"});
    // The result is the folder of "Two", the last playlist in this run.
    EXPECT_EQ(result, two.string());
    using Split = std::pair<std::string, std::size_t>;
    EXPECT_EQ(calls.split, (std::vector<Split>{{"One", 2}, {"Spread", 3}, {"Two", 1}}));
    // Club playlists are asked for every name, in request order, including the unknown one.
    EXPECT_EQ(calls.club, (std::vector<std::string>{"One", "Spread", "No such list", "Two"}));
    using Export = std::pair<std::string, fs::path>;
    // "Spread" is missing because its tracks live in two folders; each exported playlist is paired
    // with its own folder.
    EXPECT_EQ(calls.exported, (std::vector<Export>{{"One", one}, {"Two", two}}));
    EXPECT_TRUE(
        logged("Tracks live in several folders — export skipped (it works per set folder)."));
    EXPECT_TRUE(logged("No tracks to make stems from."));
    EXPECT_TRUE(logged("\nPlaylist: Two"));
}

TEST_F(StemsFlows, WithoutASplitterNothingIsTouched) {
    calls.env = false;
    EXPECT_TRUE(run({"One"}).is_null());
    EXPECT_TRUE(logged("\nStem splitter not available."));
    EXPECT_TRUE(calls.split.empty());
    EXPECT_TRUE(calls.club.empty());
}

}  // namespace
