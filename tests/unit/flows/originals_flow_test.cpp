// Adding the originals finder's picks as a set: downloads through the stand-in yt-dlp, the Mixxx
// library a copy of the real one, stems from a stand-in splitter that makes real MP4 files.

#include <gtest/gtest.h>

#include <algorithm>

#include "../download/fake_ytdlp.hpp"
#include "../mixxxdb/mixxx_fixture.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/playlists.hpp"
#include "djcore/net/http.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tools/files.hpp"
#include "korvel/core/core.hpp"
#include "korvel/flows/flows.hpp"
#include "korvel/flows/origins_sidecar.hpp"
#include "support/event_recorder.hpp"

namespace originals_flow_test {

using namespace korvel;
namespace fs = std::filesystem;

namespace {

// Makes each track's stem file as a short real MP4 and enters it into Mixxx, as the real
// splitter's output would be.
class StemMaker final : public StemSplitter {
  public:
    // Environment and preset checks answer yes so the flow goes straight on to splitting. Only
    // `make_club_dir` and `split_dir` do any work.
    bool ensure_env(const djcore::LogFn&) override { return true; }
    bool ensure_vocal_env(const djcore::LogFn&) override { return true; }
    bool preset_is_hybrid(const std::string&) const override { return false; }
    void split_one(const Path&, const std::string&, const djcore::LogFn&) override {}
    void link_stems(const Path&, const Paths&, const djcore::LogFn&) override {}
    // Records each set name it is asked to build a club folder for, in call order.
    void make_club_dir(const Path&, const std::string& set, const djcore::LogFn&,
                       const djcore::ProgressFn&) override {
        club_sets.push_back(set);
    }
    // For each audio file in `folder`, derives its stem path under `folder/stems` and renders a
    // half-second sine tone as AAC in an MP4 there. Each new stem is entered into the Mixxx
    // library. It returns how many stems it made, so a repeat batch counts only files that had no
    // stem yet.
    int split_dir(const Path& folder, const std::string&, const djcore::LogFn&,
                  const djcore::ProgressFn&) override {
        int made = 0;
        for (const auto& f : djcore::tools::_audio_files(folder)) {
            const Path stem = djcore::tags::_stem_file_for(f, folder / "stems");
            // An existing stem is left untouched. The second batch of the first test therefore
            // finds the stem made by the first batch, with its tags, rather than a new file.
            if (fs::exists(stem)) continue;
            fs::create_directories(stem.parent_path());
            // `-nostdin` keeps ffmpeg off the test's stdin, `-y` allows overwriting, `lavfi` with
            // `sine=d=0.5` generates the tone, and `-f mp4` sets the container regardless of the
            // file extension.
            const auto r = djcore::process::_run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f",
                                                  "lavfi", "-i", "sine=d=0.5", "-c:a", "aac", "-f",
                                                  "mp4", stem.string()});
            // A failed encode is neither counted nor entered into Mixxx.
            if (r.returncode != 0) continue;
            // The library row is what lets the flow write the origin block into the stem's Mixxx
            // comment, which the first test then reads through `mixxx_comment`.
            djcore::mixxxdb::with_mixxx_write(
                [&](auto& db) { djcore::mixxxdb::_ensure_library_track(db, stem); });
            ++made;
        }
        return made;
    }
    int split_playlist(const std::string&, const Paths&, const std::string&, const djcore::LogFn&,
                       const djcore::ProgressFn&) override {
        return 0;
    }
    void make_club_playlist(const std::string&, const djcore::LogFn&,
                            const djcore::ProgressFn&) override {}
    std::vector<std::string> club_sets;
};

// A Deezer source with a token and an environment. It has "Old Song" only, and names the file
// after its own metadata; the rest is left to YouTube.
class NamingDeezer final : public DeezerSource {
  public:
    // Reporting a token and a ready environment makes Deezer usable, so it is asked first when the
    // source setting is "deezer".
    bool arl_present() const override { return true; }
    bool ensure_env(const djcore::LogFn&) override { return true; }
    // Only the title "Old Song" is found. It is saved as a FLAC named after Deezer's own metadata,
    // with a guest artist and a remaster suffix, so the name no longer reads as "Old Band - Old
    // Song".
    djcore::download::DownloadResult download_one(const djcore::input::TrackRequest& r,
                                                  const fs::path& folder,
                                                  const djcore::LogFn&) override {
        const std::string title = r.title.value_or("");
        // `NoMatch` carries the title back, and the flow answers it by trying YouTube.
        if (title != "Old Song") return {djcore::download::DownloadStatus::NoMatch, title, {}};
        const std::string name = "Old Band, Guest - Old Song (2011 Remaster)";
        korvel_test::make_tone(folder / (name + ".flac"));
        return {djcore::download::DownloadStatus::Ok, name, std::nullopt};
    }
    // Direct URL downloads always fail with "not here".
    djcore::download::DownloadResult download_url(const std::string& url, const fs::path&,
                                                  const djcore::LogFn&) override {
        return {djcore::download::DownloadStatus::Fail, url, "not here"};
    }
};

// The start of every origin block the flow writes. Tests count it to prove a block is replaced
// rather than appended again.
const std::string ORIGIN_MARK = "\U0001F4C0 Origineel";

}  // namespace

// Each test runs on a copy of the Mixxx library from `MixxxTest`, with yt-dlp answered by
// `FakeYtdlp` and every job event captured by `events`.
class OriginalsFlow : public korvel_test::mixxx::MixxxTest {
  protected:
    OriginalsFlow() {
        djcore::net::set_host_map({}, true);  // nothing leaves the machine
        // One canned search hit, in tab-separated fields, which the YouTube downloads in these
        // tests resolve to.
        yt.youtube("v1\tSome Channel\t\t\thttps://yt/v1\tSome upload\n");
        // YouTube is the default source and club stems are off. The Deezer test switches the
        // source itself.
        settings.update(OrderedJson{{"source", "youtube"}, {"opt_club", false}});
    }
    // Undoes the constructor's host map so later tests get normal network behaviour back.
    ~OriginalsFlow() override { djcore::net::set_host_map({}, false); }

    // Runs `work_add_originals` as a job and returns the result of its "done" event. The count
    // taken before spawning makes the wait look for one more "done" than existed, so an earlier
    // job's event cannot satisfy it.
    nlohmann::json add(Flows& on, const std::vector<OriginalChoice>& originals,
                       const std::optional<std::string>& playlist,
                       const CommentBlocks& blocks = {}) {
        const std::size_t before = events.count("done");
        runner.spawn([&](JobRunner&) { on.work_add_originals(originals, playlist, blocks); });
        EXPECT_TRUE(events.wait_for("done", before + 1, std::chrono::seconds(120)));
        // Waits until the runner is idle so no job is still touching files while the test inspects
        // them.
        runner.wait_idle();
        return events.of("done").back()["result"];
    }
    // True if any event of `kind` carries exactly `text`. Newlines and spacing must match.
    bool said(const std::string& kind, const std::string& text) const {
        const auto all = events.of(kind);
        return std::find(all.begin(), all.end(), nlohmann::json(text)) != all.end();
    }
    fs::path set(const std::string& name) const { return home() / "Music/Korvel DJ" / name; }
    // The one audio file of the folder whose name contains `part`.
    fs::path file_with(const fs::path& folder, const std::string& part) const {
        fs::path found;
        for (const auto& f : djcore::tools::_audio_files(folder)) {
            if (f.filename().string().find(part) != std::string::npos) {
                EXPECT_TRUE(found.empty()) << "two files contain " << part;
                found = f;
            }
        }
        EXPECT_FALSE(found.empty()) << "no file contains " << part;
        return found;
    }
    // (comment, grouping) of the file's Mixxx row.
    std::pair<std::string, std::string> mixxx_comment(const fs::path& file) const {
        const auto row = db().query_one(
            "SELECT l.comment, l.grouping FROM library l JOIN track_locations t "
            "ON l.location = t.id WHERE t.location = ?",
            {djcore::mixxxdb::location_text(file)});
        if (!row) return {"(no row)", ""};
        return {djcore::sqlite::as_text((*row)[0]).value_or(""),
                djcore::sqlite::as_text((*row)[1]).value_or("")};
    }
    // The size guard comes first because `text.size() - end.size()` would wrap for a shorter text.
    static bool ends_with(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    static std::size_t count_of(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        // The search restarts one character after each hit, so overlapping hits count. For
        // example, "aaa" contains "aa" twice.
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    korvel_test::FakeYtdlp yt;
    korvel_test::EventRecorder events;
    Settings settings;
    // Declared after `events`, so `events.sink()` is taken from an already constructed recorder,
    // since members initialise in declaration order.
    JobRunner runner{events.sink()};
};

TEST_F(OriginalsFlow, TwoBatchesMakeOneSetWhoseListAndCommentsKeepEveryTrackThatSamples) {
    Core core;
    auto maker = std::make_unique<StemMaker>();
    core.stems = std::move(maker);
    Flows flows{runner, settings, core};
    const fs::path own = home() / "Sets/Mine/Zoë - Track.mp3";
    fs::create_directories(own.parent_path());
    korvel_test::make_tone(own);
    // A comment block for the user's own track, passed in as a comment block and written whole.
    const std::string samples_block = "\U0001F39A Samples: Old Band \u2013 Old Song";

    // Each choice is artist, title, kind and the tracks it was sampled in. The second choice has
    // no artist.
    const auto first = add(flows,
                           {{"Old Band", "Old Song", "sample", {"Zoë \u2013 Track"}},
                            {"", "Nameless Loop", "sample", {"Zoë \u2013 Track"}}},
                           std::string("Crate Diggers"), {{own.string(), samples_block}});
    const fs::path folder = set("Crate Diggers");
    // The job's result is the set folder's path.
    ASSERT_EQ(first, folder.string());
    EXPECT_TRUE(said(
        "log", "\nFolder: " + folder.string() + "\n2 originals → playlist 'Crate Diggers'.\n"));
    EXPECT_TRUE(said("log", "\nDownloaded: 2 | already there: 0 | failed: 0"));
    // With this `Core` neither beatgrid analysis nor export runs, and each says so in the log.
    EXPECT_TRUE(said("log", "Beatgrid/cues skipped (analyzer not available or no playlist)."));
    EXPECT_TRUE(said("log",
                     "Export skipped: the rekordbox / Traktor / Serato export is not "
                     "available in this build."));
    for (const char* status : {"Writing samples as comments on your tracks…", "Downloading (0/2)…",
                               "Making stems…", "Writing sample origins as comments…"}) {
        EXPECT_TRUE(said("status", status)) << status;
    }
    // The user's own track now carries exactly the block, with nothing added.
    EXPECT_EQ(djcore::tags::_read_comment(own), samples_block);
    EXPECT_EQ(djcore::mixxxdb::playlist_audio_files("Crate Diggers", log).size(), 2u);
    // Originals are fetched as mp3 whatever the quality setting says.
    const fs::path old_song = file_with(folder, "Old Band - Old Song.mp3");
    // With no artist the file name is just the title, with no "artist - " prefix.
    file_with(folder, "Nameless Loop.mp3");
    // The sidecar keys are the lower-cased "artist|title", so an empty artist gives a key starting
    // with "|". Entries stay in insertion order, indented by one space, with no trailing newline.
    EXPECT_EQ(korvel_test::read_text(folder / ".sample-origins.json"),
              "{\n"
              " \"old band|old song\": {\n"
              "  \"artist\": \"Old Band\",\n"
              "  \"title\": \"Old Song\",\n"
              "  \"sampled_in\": [\n"
              "   \"Zoë – Track\"\n"
              "  ]\n"
              " },\n"
              " \"|nameless loop\": {\n"
              "  \"artist\": \"\",\n"
              "  \"title\": \"Nameless Loop\",\n"
              "  \"sampled_in\": [\n"
              "   \"Zoë – Track\"\n"
              "  ]\n"
              " }\n"
              "}");
    const std::string block_one = ORIGIN_MARK + " \u2014 gesampled in: Zoë \u2013 Track";
    EXPECT_TRUE(ends_with(djcore::tags::_read_comment(old_song), block_one))
        << djcore::tags::_read_comment(old_song);

    // "Old Song" comes again with a new track it was sampled in, alongside a new original that
    // lists none.
    const auto second = add(flows,
                            {{"Old Band", "Old Song", "sample", {"Other \u2013 Tune"}},
                             {"New Band", "Fresh", "interpolatie", {}}},
                            std::string("Crate Diggers"));
    ASSERT_EQ(second, folder.string());
    // "Old Song" is already in the folder, so only "Fresh" is downloaded.
    EXPECT_TRUE(said("log", "\nDownloaded: 1 | already there: 1 | failed: 0"));
    const auto sidecar = parse_origins(korvel_test::read_text(folder / ".sample-origins.json"));
    ASSERT_TRUE(sidecar);
    // Merging by key keeps the existing entries first, extends "Old Song"'s list in order, and
    // puts "Fresh" last.
    ASSERT_EQ(sidecar->size(), 3u);
    EXPECT_EQ((*sidecar)[0].second.sampled_in,
              (std::vector<std::string>{"Zoë \u2013 Track", "Other \u2013 Tune"}));
    EXPECT_EQ((*sidecar)[1].first, "|nameless loop");
    EXPECT_EQ((*sidecar)[2].second, (OriginEntry{"New Band", "Fresh", {}}));

    // The second block replaces the first instead of piling up, on the file, its stem and the
    // rows of both.
    const std::string block_two =
        ORIGIN_MARK + " \u2014 gesampled in: Zoë \u2013 Track; Other \u2013 Tune";
    // The stem `StemMaker` made in the first batch. The second batch's `split_dir` skipped it.
    const fs::path stem = djcore::tags::_stem_file_for(old_song, folder / "stems");
    ASSERT_TRUE(fs::exists(stem));
    for (const fs::path& f : {old_song, stem}) {
        const std::string tag = djcore::tags::_read_comment(f);
        EXPECT_TRUE(ends_with(tag, block_two)) << f << ": " << tag;
        EXPECT_EQ(count_of(tag, ORIGIN_MARK), 1u) << f;
        const auto [row_comment, grouping] = mixxx_comment(f);
        EXPECT_TRUE(ends_with(row_comment, block_two)) << f << ": " << row_comment;
        EXPECT_EQ(count_of(row_comment, ORIGIN_MARK), 1u) << f;
        // Both the original and its stem get "original" as their Mixxx grouping.
        EXPECT_EQ(grouping, "original") << f;
    }
    const fs::path fresh = file_with(folder, "New Band - Fresh.mp3");
    // An original sampled in no listed track gets the "(bron-track)" form of the block.
    EXPECT_TRUE(ends_with(djcore::tags::_read_comment(fresh), ORIGIN_MARK + " (bron-track)"));
}

// With no originals ticked, only the comment blocks are written. No folder is made and yt-dlp is
// never called.
TEST_F(OriginalsFlow, OnlyCommentBlocksWritesThemAndAddsNothing) {
    Core none;
    Flows flows{runner, settings, none};
    const fs::path own = home() / "Sets/Mine/Artist - Track.mp3";
    fs::create_directories(own.parent_path());
    korvel_test::make_tone(own);
    const std::string block = "\U0001F39A Samples: Old Band \u2013 Old Song";
    // No set is made, so the "done" result is null.
    EXPECT_TRUE(add(flows, {}, std::nullopt, {{own.string(), block}}).is_null());
    EXPECT_TRUE(said("log", "No originals ticked to add."));
    EXPECT_EQ(djcore::tags::_read_comment(own), block);
    // "originals" is the folder name used when no playlist is given, as the next test shows; here
    // it must not exist.
    EXPECT_FALSE(fs::exists(set("originals")));
    EXPECT_TRUE(yt.calls().empty());
}

TEST_F(OriginalsFlow, AnUnreadableListIsKeptAsideAndANewOneStarted) {
    Core none;
    Flows flows{runner, settings, none};
    // Truncated JSON that `parse_origins` cannot read.
    const std::string damaged = "{\"old band|old song\": {\"artist\": \"Old Band\", \"sampl";
    korvel_test::write_text(set("originals") / ".sample-origins.json", damaged);
    const auto done = add(flows, {{"Old Band", "Old Song", "sample", {"Mine"}}}, std::nullopt);
    ASSERT_EQ(done, set("originals").string());
    // The damaged sidecar is kept byte for byte under the `.bad` name.
    EXPECT_EQ(korvel_test::read_text(set("originals") / ".sample-origins.json.bad"), damaged);
    const auto fresh =
        parse_origins(korvel_test::read_text(set("originals") / ".sample-origins.json"));
    ASSERT_TRUE(fresh);
    // The new sidecar holds only this batch. Nothing is recovered from the damaged one.
    EXPECT_EQ(*fresh, (OriginsSidecar{{"old band|old song", {"Old Band", "Old Song", {"Mine"}}}}));
    // A `Core` without a stem splitter skips stems and logs the reason.
    EXPECT_TRUE(said("log", "Stems skipped (stem splitter not available)."));
    // No file with ".tmp" in its name may remain in the folder after the job.
    for (const auto& e : fs::directory_iterator(set("originals")))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The source choice is the main chain's, minus its "Preparing Deezer…" status. A file named
// after Deezer's own metadata holds no "artist - title" of the original, so it gets no block.
TEST_F(OriginalsFlow, DeezerIsAskedFirstWhenChosenAndUsableElseYouTubeAlone) {
    Core core;
    core.deezer = std::make_unique<NamingDeezer>();
    Flows flows{runner, settings, core};
    // The switch comes after `Flows` is built. The log expected below shows the source is read
    // from settings when the job runs.
    settings.update(OrderedJson{{"source", "deezer"}});
    ASSERT_EQ(
        add(flows, {{"Old Band", "Old Song", "sample", {"Mine"}}, {"New Band", "Fresh", "", {}}},
            std::string("Dz")),
        set("Dz").string());
    EXPECT_TRUE(said("log", "Source: Deezer (FLAC), YouTube as fallback.\n"));
    EXPECT_FALSE(said("status", "Preparing Deezer…"));
    // The Deezer file's name lacks "Old Band - Old Song", so no origin block is written on it.
    const fs::path from_deezer = file_with(set("Dz"), "Old Band, Guest - Old Song");
    EXPECT_EQ(djcore::tags::_read_comment(from_deezer).find(ORIGIN_MARK), std::string::npos);
    const fs::path from_youtube = file_with(set("Dz"), "New Band - Fresh.mp3");
    EXPECT_TRUE(
        ends_with(djcore::tags::_read_comment(from_youtube), ORIGIN_MARK + " (bron-track)"));

    // Same settings but no Deezer source, so the flow falls back to YouTube for everything.
    Core without;
    Flows plain{runner, settings, without};
    add(plain, {{"Other", "Tune", "sample", {}}}, std::string("Dz"));
    EXPECT_TRUE(said("log", "No Deezer token → everything via YouTube."));
}

TEST(OriginsSidecar, KeysNormaliseAndMergingKeepsOrderWithoutRepeats) {
    // Keys are trimmed and lower-cased, with punctuation dropped and one space between words: "
    // The Winstons " becomes "the winstons". "Beyoncé" loses its accented letter, and the dash in
    // "Crazy—In Love" leaves a single space.
    EXPECT_EQ(origin_key("  The Winstons ", "Amen, Brother!"), "the winstons|amen brother");
    EXPECT_EQ(origin_key("Beyoncé", "Crazy—In Love"), "beyonc|crazy in love");
    OriginsSidecar sidecar;
    // The second merge matches the same key despite different case and punctuation. It keeps the
    // first spelling and appends only "C", the one name not already listed.
    merge_origins(sidecar, {{"The Winstons", "Amen, Brother", "sample", {"A", "B"}}});
    merge_origins(sidecar, {{"THE WINSTONS", "Amen Brother!", "sample", {"B", "C"}},
                            {"James Brown", "Funky Drummer", "sample", {}}});
    EXPECT_EQ(sidecar,
              (OriginsSidecar{
                  {"the winstons|amen brother", {"The Winstons", "Amen, Brother", {"A", "B", "C"}}},
                  {"james brown|funky drummer", {"James Brown", "Funky Drummer", {}}},
              }));
    // Formatting and parsing again gives back an equal sidecar.
    EXPECT_EQ(parse_origins(format_origins(sidecar)), sidecar);
    // Empty text, an array, a non-object entry, truncated JSON and null are all rejected as a
    // whole.
    for (const char* unreadable : {"", "[]", "{\"k\": 3}", "{\"k\": {", "null"})
        EXPECT_FALSE(parse_origins(unreadable)) << unreadable;
    // Within an entry, a non-string title and a missing artist become empty, and non-string list
    // items are dropped.
    EXPECT_EQ(parse_origins("{\"k\": {\"title\": 5, \"sampled_in\": [\"x\", 1]}}"),
              (OriginsSidecar{{"k", {"", "", {"x"}}}}));
}

}  // namespace originals_flow_test
