// Drift results in the store, the tag, the file's comment and the Mixxx row: kept, found again
// after a move, pending while Mixxx runs, and never lost between two writers.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "djcore/common/atomic_file.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/tags/comments.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tags/user_text.hpp"
#include "djcore/warp/drift_results.hpp"
#include "djcore/warp/drift_store.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"
#include "unit/tags/tag_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::warp;
using korvel_test::tags::dump;
using Json = nlohmann::json;

// A warp-true scan with measured wobble, so it is current and gets stored. SCANNED_BLOCK is the
// comment text drift_block makes from it.
const DriftPayload SCANNED = {
    .drift_pct = 0.25, .wobble_rms_ms = 37.4, .warp = true, .reason = "drift", .bpm = 124.0};
const std::string SCANNED_BLOCK = "⟲ wiebel 37ms · drift 0.2% (strak te trekken)";
// Another block in the comment, which drift updates must leave in place.
const std::string SAMPLE_BLOCK = "\U0001F39A Samples: A - B";

// Builds on the Mixxx database fixture and creates the music folder that each test writes into.
class DriftStoreTest : public korvel_test::mixxx::MixxxTest {
  protected:
    DriftStoreTest() { fs::create_directories(music()); }

    fs::path music() const { return home() / "Music" / "Set"; }

    std::string row_comment(const fs::path& p) const {
        // Finds the library comment through the track_locations row for p. A missing row and an
        // empty comment both read as "".
        const auto r = db().query_one(
            "SELECT l.comment FROM library l JOIN track_locations t ON t.id = l.location "
            "WHERE t.location = ?",
            {p.string()});
        return r ? djcore::sqlite::as_text((*r)[0]).value_or("") : "";
    }

    // The DRIFT_SCAN text as mutagen reads it, in any container.
    static std::string tag_in(const fs::path& p) {
        // dump gives the tags as JSON with a kind field. MP4 holds the scan under a freeform
        // iTunes key and FLAC under a vorbis comment. Anything else holds it as a TXXX frame,
        // whose first text is returned, or "" when none is found.
        const Json d = dump(p);
        if (d["kind"] == "mp4") {
            const auto it = d["items"].find("----:com.apple.iTunes:DRIFT_SCAN");
            return it == d["items"].end() ? "" : (*it)[0]["text"].get<std::string>();
        }
        if (d["kind"] == "flac") {
            const auto it = d["comments"].find("DRIFT_SCAN");
            return it == d["comments"].end() ? "" : (*it)[0].get<std::string>();
        }
        for (const auto& f : korvel_test::tags::frames(d, "TXXX", "DRIFT_SCAN"))
            return f["text"][0].get<std::string>();
        return "";
    }
};

TEST_F(DriftStoreTest, StoredEverywhereAndLoadedWhileTheFileIsUnchanged) {
    fs::create_directories(music() / "stems");
    const fs::path mp3 = music() / "Caf\xC3\xA9.mp3";
    const fs::path m4a = music() / "b.m4a";
    const fs::path flac = music() / "c.flac";
    const fs::path stem = music() / "stems" / "d.stem.mp4";
    korvel_test::tags::make_audio(mp3);
    korvel_test::tags::make_audio(m4a);
    korvel_test::tags::make_audio(flac);
    korvel_test::tags::make_stem(stem);
    add_row(mp3);

    // Each container, including the stem file, must get the JSON in its tag and the block in its
    // comment, and must load back equal.
    for (const auto& p : {mp3, m4a, flac, stem}) {
        store_drift_eval(p, SCANNED, log);
        EXPECT_EQ(tag_in(p), payload_text(SCANNED)) << p;
        EXPECT_EQ(djcore::tags::_read_comment(p), SCANNED_BLOCK) << p;
        EXPECT_EQ(load_drift_eval(p), SCANNED) << p;
    }
    // Tagging must leave the stem file's five audio streams intact.
    EXPECT_EQ(korvel_test::tags::audio_stream_count(stem), 5);
    // Only the mp3 has a library row, so only its row comment is written right away.
    EXPECT_EQ(row_comment(mp3), SCANNED_BLOCK);

    const DriftStore store = parse_drift_store(djcore::read_file(drift_store_path()));
    ASSERT_EQ(store.size(), 4u);
    EXPECT_FALSE(store.at(mp3.string()).db_pending);
    // Not in Mixxx yet: the block waits for the row.
    EXPECT_TRUE(store.at(flac.string()).db_pending);
    // The store is keyed by path string and keeps the file signature taken at store time.
    EXPECT_EQ(store.at(mp3.string()).sig, *file_signature(mp3));

    // A changed file counts as unscanned.
    { std::ofstream(flac, std::ios::app) << "more"; }
    // Appending bytes changes the signature, so the stored entry no longer matches.
    EXPECT_EQ(load_drift_eval(flac), std::nullopt);
    EXPECT_TRUE(lines.empty());
}

TEST_F(DriftStoreTest, StoreTextOneItemPerLineAndDamageReadsAsEmpty) {
    DriftStore s;
    // An entry is the signature pair, the payload and db_pending.
    s["/m/Caf\xC3\xA9.mp3"] = {{1700000000, 12345}, {.drift_pct = 0.5, .warp = false}, true};
    const std::string text = drift_store_text(s);
    // One value per line, with no indent spaces, and the non-ASCII key written as raw UTF-8 rather
    // than escaped.
    EXPECT_EQ(text,
              "{\n\"/m/Caf\xC3\xA9.mp3\": {\n\"sig\": [\n1700000000,\n12345\n],\n\"eval\": {\n"
              "\"drift_pct\": 0.5,\n\"warp\": false\n},\n\"db_pending\": true\n}\n}");
    EXPECT_EQ(parse_drift_store(text), s);
    // Empty text, a JSON array, cut-off JSON and a bare string each parse to an empty store
    // instead of throwing.
    for (const char* bad : {"", "[1, 2]", "{\"a\": ", "\"text\""}) {
        EXPECT_TRUE(parse_drift_store(bad).empty()) << bad;
    }
    djcore::write_file_atomic(drift_store_path(), "not json");
    const fs::path f = music() / "a.mp3";
    korvel_test::tags::make_audio(f);
    // A broken store file reads as empty. The fresh file has no tag either, so the result is
    // nullopt.
    EXPECT_EQ(load_drift_eval(f), std::nullopt);
}

TEST_F(DriftStoreTest, AMovedFileIsFoundThroughItsTagAndEnteredPending) {
    const fs::path before = music() / "a.flac";
    korvel_test::tags::make_audio(before);
    store_drift_eval(before, SCANNED, log);
    const fs::path after = home() / "Elsewhere" / "renamed.flac";
    fs::create_directories(after.parent_path());
    fs::rename(before, after);
    add_row(after);

    // The path key no longer matches, but the tag inside the file still holds the scan. The result
    // is returned and entered under the new path with db_pending set.
    EXPECT_EQ(load_drift_eval(after), SCANNED);
    const DriftStore store = load_drift_store();
    ASSERT_TRUE(store.contains(after.string()));
    EXPECT_TRUE(store.at(after.string()).db_pending);
    EXPECT_EQ(row_comment(after), "");
    // Returns how many rows it wrote; here one, which clears db_pending.
    EXPECT_EQ(flush_drift_comments(log), 1);
    EXPECT_EQ(row_comment(after), SCANNED_BLOCK);
    EXPECT_FALSE(load_drift_store().at(after.string()).db_pending);

    // A tag from before the wobble measure is outdated and stays out of the store.
    const fs::path old = music() / "old.mp3";
    korvel_test::tags::make_audio(old);
    // This tag has no wobble_rms_ms, so it is not current: nothing is returned and nothing is
    // stored.
    djcore::tags::write_user_text(old, "DRIFT_SCAN", R"({"drift_pct":0.4,"warp":false})");
    EXPECT_EQ(load_drift_eval(old), std::nullopt);
    EXPECT_FALSE(load_drift_store().contains(old.string()));
}

TEST_F(DriftStoreTest, AMasteredCopyWithOnlyTheCommentCountsAsTempoLocked) {
    const fs::path copy = music() / "mastered.mp3";
    korvel_test::tags::make_audio(copy);
    // The file holds only the constant-tempo comment and no DRIFT_SCAN tag, yet it loads as the
    // tempo-locked payload.
    djcore::tags::tag_sample_metadata(copy, "⟲ strakgetrokken (constant tempo)", log,
                                      DRIFT_MARKERS);
    EXPECT_TRUE(drift_known_warped(copy));
    EXPECT_EQ(load_drift_eval(copy), tempo_locked_payload());

    // Once locked, tag edits by later steps do not make it lockable again.
    const fs::path locked = music() / "locked.flac";
    korvel_test::tags::make_audio(locked);
    // The later tag write and the time bump change the signature, so no payload loads. The lock
    // still answers true.
    mark_drift_warped(locked, log);
    djcore::tags::write_user_text(locked, "TITLE", "Retitled");
    fs::last_write_time(locked, fs::last_write_time(locked) + std::chrono::seconds(5));
    EXPECT_EQ(load_drift_eval(locked), std::nullopt);
    EXPECT_TRUE(drift_known_warped(locked));

    const fs::path plain = music() / "plain.mp3";
    korvel_test::tags::make_audio(plain);
    store_drift_eval(plain, SCANNED, log);
    // An ordinary scan does not count as warped.
    EXPECT_FALSE(drift_known_warped(plain));
}

TEST_F(DriftStoreTest, ANewBlockReplacesTheDriftBlockAndKeepsTheSampleBlock) {
    const fs::path f = music() / "a.mp3";
    korvel_test::tags::make_audio(f);
    add_row(f);
    const std::string both =
        djcore::tags::_merge_comment(SAMPLE_BLOCK, SCANNED_BLOCK, DRIFT_MARKERS);
    djcore::tags::tag_sample_metadata(f, both, log);
    db().execute("UPDATE library SET comment = ?", {both});

    store_drift_eval(f, {.drift_pct = 0.4, .wobble_rms_ms = 3, .warp = false, .reason = "al strak"},
                     log);
    // The new drift block replaces the old one after the two-space, middle-dot, two-space
    // separator, and the sample block stays first.
    const std::string expected = SAMPLE_BLOCK + "  \u00B7  ⟲ wiebel 3ms · drift 0.4% (strak)";
    EXPECT_EQ(djcore::tags::_read_comment(f), expected);
    EXPECT_EQ(row_comment(f), expected);
}

TEST_F(DriftStoreTest, WhileMixxxRunsTheRowWaitsForAFlush) {
    const fs::path f = music() / "a.mp3";
    korvel_test::tags::make_audio(f);
    add_row(f);
    // With Mixxx running, the file's tag and comment are still written, but the row is left
    // pending.
    start_mixxx();
    store_drift_eval(f, SCANNED, log);
    EXPECT_EQ(tag_in(f), payload_text(SCANNED));
    EXPECT_EQ(djcore::tags::_read_comment(f), SCANNED_BLOCK);
    EXPECT_EQ(row_comment(f), "");
    EXPECT_TRUE(load_drift_store().at(f.string()).db_pending);
    // While Mixxx runs, the flush writes nothing and returns zero.
    EXPECT_EQ(flush_drift_comments(log), 0);
    EXPECT_EQ(row_comment(f), "");

    // Naming a process that is not running lets the flush go ahead.
    korvel_test::ScopedEnv closed("KORVEL_MIXXX_PROCESS_NAME", "mixxx-closed-for-this-test");
    EXPECT_EQ(flush_drift_comments(log), 1);
    EXPECT_EQ(row_comment(f), SCANNED_BLOCK);
    EXPECT_FALSE(load_drift_store().at(f.string()).db_pending);
    // A second flush finds nothing pending.
    EXPECT_EQ(flush_drift_comments(log), 0);
}

TEST_F(DriftStoreTest, TwoThreadsStoringDifferentFilesKeepBoth) {
    constexpr int FILES = 12;
    std::vector<fs::path> a, b;
    for (int i = 0; i < FILES; ++i) {
        a.push_back(music() / ("a" + std::to_string(i) + ".flac"));
        b.push_back(music() / ("b" + std::to_string(i) + ".flac"));
        korvel_test::tags::make_audio(a.back());
        korvel_test::tags::make_audio(b.back());
    }
    const djcore::LogFn quiet = [](const std::string&) {};
    // One thread stores scans while the other marks files warped, and both update the same store
    // file. All 24 entries must survive, so neither writer may drop the other's entries.
    std::thread ta([&] {
        for (const auto& p : a) store_drift_eval(p, SCANNED, quiet);
    });
    std::thread tb([&] {
        for (const auto& p : b) mark_drift_warped(p, quiet);
    });
    ta.join();
    tb.join();
    const DriftStore store = load_drift_store();
    EXPECT_EQ(store.size(), 2u * FILES);
    for (const auto& p : a) EXPECT_EQ(load_drift_eval(p), SCANNED) << p;
    for (const auto& p : b) EXPECT_EQ(load_drift_eval(p), tempo_locked_payload()) << p;
}

}  // namespace
