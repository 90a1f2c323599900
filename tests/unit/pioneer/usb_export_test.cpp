// The USB export on generated audio: names FAT accepts, where a stem's audio comes from, one
// render per source in 320 kbit/s with tags and cover, rekordbox.xml through an XML parser,
// an idempotent second run with cleanup, and the retry for ffmpeg builds that refuse covers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "djcore/common/atomic_file.hpp"
#include "djcore/pioneer/usb_export.hpp"
#include "djcore/process/process.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::pioneer;
using djcore::mixxxdb::ExportTrack;

// Each case pairs an input with its expected FAT name. ':' and '/' and control characters become
// '_', and leading and trailing spaces and dots are trimmed. A name trimmed to nothing becomes
// "track", decomposed accents are composed, and 200 characters are cut to 180.
TEST(UsbNames, FatNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"Set: A/B", "Set_ A_B"},
        {" ..  . ", "track"},
        {"tab\there", "tab_here"},
        {"  Name. ", "Name"},
        {"Cafe\xCC\x81", "Caf\xC3\xA9"},  // NFC
        {std::string(200, 'x'), std::string(180, 'x')},
    };
    // Streaming the input into the failure message shows which case broke.
    for (const auto& [in, want] : cases) EXPECT_EQ(fat_name(in), want) << in;
}

// resolve_source on a ".stem.mp4" inside a "stems" folder looks in the parent folder for the
// unseparated audio with the same base name. Failing that, it takes a file whose name differs only
// in its position and key prefix. Only when neither exists does it use the stem file itself in
// StemMaster mode, keeping the stem's own base.
TEST(UsbNames, StemFilesResolveToTheirUnseparatedAudio) {
    korvel_test::TempDir d;
    const fs::path stems = d.path() / "stems";
    fs::create_directories(stems);
    const std::string stem = (stems / "001 - 8A - Song.stem.mp4").string();

    korvel_test::write_text(d.path() / "001 - 8A - Song.flac", "x");
    auto s = resolve_source(stem);
    EXPECT_EQ(s.path, d.path() / "001 - 8A - Song.flac");
    EXPECT_EQ(s.mode, Mode::File);

    // Gone: the set's other spelling of the same song (another position and key).
    fs::remove(d.path() / "001 - 8A - Song.flac");
    korvel_test::write_text(d.path() / "004 - 9A - Song.mp3", "x");
    s = resolve_source(stem);
    EXPECT_EQ(s.path, d.path() / "004 - 9A - Song.mp3");
    EXPECT_EQ(s.base, "004 - 9A - Song");

    // Only the stem file: its master stream.
    fs::remove(d.path() / "004 - 9A - Song.mp3");
    korvel_test::write_text(stem, "x");
    s = resolve_source(stem);
    EXPECT_EQ(s.mode, Mode::StemMaster);
    EXPECT_EQ(s.base, "001 - 8A - Song");

    // A source that does not exist resolves to a path that tests false, not to an exception.
    EXPECT_FALSE(resolve_source((d.path() / "none.flac").string()).path);
}

// Runs ffprobe and returns its JSON. A nonzero exit is recorded as a failure, but the output is
// still parsed, so a broken probe also fails at parse.
nlohmann::json probe(const fs::path& f) {
    const auto r = djcore::process::_run({"ffprobe", "-v", "error", "-print_format", "json",
                                          "-show_format", "-show_streams", f.string()});
    EXPECT_EQ(r.returncode, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

// Each test gets a fresh home, a source folder and a folder standing for the stick.
class UsbExport : public korvel_test::TempHomeTest {
  protected:
    // A Stop left by an earlier test must not kill this test's encoders.
    void SetUp() override { djcore::process::allow_active_procs(); }

    korvel_test::TempDir src, stick;
    // Playlists handed to the exporter through options().read. operator[] gives an unknown name an
    // empty list instead of failing.
    std::map<std::string, std::vector<ExportTrack>> lists;
    // Every line the exporter logs, so tests can look for a specific message.
    std::vector<std::string> log;

    ExportOptions options() {
        ExportOptions o;
        o.log = [this](const std::string& l) { log.push_back(l); };
        // The exporter asks for each playlist by name through this callback instead of reading a
        // database.
        o.read = [this](const std::string& name, const djcore::LogFn&) { return lists[name]; };
        // Two workers, so renders and copies may overlap, as they do outside tests.
        o.parallel = 2;
        return o;
    }

    // One track with fixed tags and one mark. The duration of 2 matches the generated two-second
    // tones.
    static ExportTrack track(const fs::path& location, const std::string& title) {
        ExportTrack t;
        t.location = location.string();
        t.title = title;
        t.artist = "Artist";
        t.bpm = 124;
        t.duration = 2;
        t.first_beat_sec = 0.1;
        t.marks = {{false, 0.5, std::nullopt, 0, 0xFF0000, "Drop"}};
        return t;
    }
};

TEST_F(UsbExport, RendersOncePerSourceAndASecondRunCopiesNothing) {
    // A FLAC with tags and a cover, and an MP3 that is copied as it is.
    const fs::path flac = src.path() / "song.flac";
    // A one-frame red PNG that becomes the FLAC's embedded cover below.
    ASSERT_EQ(djcore::process::_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=red:s=32x32:d=1", "-frames:v", "1",
                                     (src.path() / "cover.png").string()})
                  .returncode,
              0);
    // A two-second FLAC with the PNG stored as an attached picture and a title tag. Tags and cover
    // have to reach the rendered MP3.
    ASSERT_EQ(djcore::process::_run({"ffmpeg",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=2",
                                     "-i",
                                     (src.path() / "cover.png").string(),
                                     "-map",
                                     "0",
                                     "-map",
                                     "1",
                                     "-c:v",
                                     "copy",
                                     "-disposition:v",
                                     "attached_pic",
                                     "-metadata",
                                     "title=Song Title",
                                     flac.string()})
                  .returncode,
              0);
    const fs::path mp3 = src.path() / "other.mp3";
    korvel_test::make_tone(mp3, 2.0);
    // The FLAC needs rendering, the MP3 is copied as it is, and gone.wav does not exist, so it
    // counts as missing.
    lists["Set: One"] = {track(flac, "Song Title"), track(mp3, ""),
                         track(src.path() / "gone.wav", "Gone")};
    // The same FLAC again in a second list, under a different title.
    lists["Two"] = {track(flac, "Song Title.stem")};

    auto o = options();
    // The destination carries a trailing slash here and none on the second run. Both have to land
    // in the same folders.
    const Summary s = export_playlists_to_usb({"Set: One", "Two"}, stick.path().string() + "/", o);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.rendered, 2);
    EXPECT_EQ(s.copied, 3);
    // Only gone.wav is reported missing, and the export still completes for the rest.
    ASSERT_EQ(s.missing.size(), 1u);
    EXPECT_EQ(s.tracks, 2);

    // The destination file name comes from the source file name ("song"), not from the title,
    // prefixed by the position in the list. The playlist folder goes through fat_name.
    const fs::path one = stick.path() / "Music/Set_ One/001 - song.mp3";
    const fs::path two = stick.path() / "Music/Two/001 - song.mp3";
    ASSERT_TRUE(fs::exists(one));
    ASSERT_TRUE(fs::exists(two));
    const auto info = probe(one);
    EXPECT_EQ(info["format"]["format_name"], "mp3");
    EXPECT_EQ(info["format"]["tags"]["title"], "Song Title");
    bool cover = false;
    // Any video stream counts as the carried-over cover. Each audio stream has to be at 320
    // kbit/s.
    for (const auto& st : info["streams"]) {
        cover = cover || st["codec_type"] == "video";
        if (st["codec_type"] == "audio") {
            EXPECT_EQ(st["bit_rate"], "320000");
        }
    }
    EXPECT_TRUE(cover);
    // The MP3 source reaches the stick byte for byte.
    EXPECT_EQ(djcore::read_file(stick.path() / "Music/Set_ One/002 - other.mp3"),
              djcore::read_file(mp3));

    // rekordbox.xml through a real XML parser: one collection entry shared by both lists.
    const auto xml = djcore::process::_run(
        {"python3", "-c",
         "import sys, json, xml.etree.ElementTree as E\n"
         "r = E.parse(sys.argv[1]).getroot()\n"
         "c = r.find('COLLECTION')\n"
         "print(json.dumps({'tracks': [t.attrib for t in c], "
         "'lists': [[n.get('Name'), [t.get('Key') for t in n]] for n in r.find('PLAYLISTS')[0]]}))",
         (stick.path() / "rekordbox.xml").string()});
    ASSERT_EQ(xml.returncode, 0) << xml.err;
    const auto doc = nlohmann::json::parse(xml.out);
    // Two entries: the FLAC shared by both lists and the MP3. The missing WAV gets none.
    ASSERT_EQ(doc["tracks"].size(), 2u);
    EXPECT_EQ(doc["tracks"][0]["Kind"], "MP3 File");
    // A location in two playlists stands for its last destination.
    EXPECT_EQ(doc["tracks"][0]["Location"],
              "file://localhost" + stick.path().string() + "/Music/Two/001%20-%20song.mp3");
    EXPECT_EQ(doc["tracks"][0]["Name"], "Song Title");
    EXPECT_EQ(doc["tracks"][1]["Name"], "other");  // no title: from the file name
    // "Set: One" refers to Keys 1 and 2, and "Two" reuses Key 1 for the same source.
    EXPECT_EQ(doc["lists"], nlohmann::json::parse(R"([["Set: One", ["1", "2"]], ["Two", ["1"]]])"));

    // Second run: nothing rendered or copied; a file the playlist no longer holds goes, a
    // dot file stays.
    korvel_test::write_text(stick.path() / "Music/Two/009 - old.mp3", "x");
    korvel_test::write_text(stick.path() / "Music/Two/._001 - song.mp3", "x");
    log.clear();
    // Same options and lists, so everything already on the stick should count as fresh.
    const Summary again = export_playlists_to_usb({"Set: One", "Two"}, stick.path(), o);
    EXPECT_EQ(again.rendered, 0);
    EXPECT_EQ(again.copied, 0);
    EXPECT_FALSE(fs::exists(stick.path() / "Music/Two/009 - old.mp3"));
    EXPECT_TRUE(fs::exists(stick.path() / "Music/Two/._001 - song.mp3"));
    EXPECT_TRUE(fs::exists(two));
    bool cleaned = false;
    for (const auto& l : log)
        cleaned = cleaned || l == "Cleaned up from the playlist folders: 1 outdated files";
    EXPECT_TRUE(cleaned);
}

// An ffmpeg that refuses the cover mapping: the render is retried without it.
TEST_F(UsbExport, CoverMappingRefusedIsRetriedWithoutIt) {
    // The fake ffmpeg fails with an error message when any argument is exactly "0:v?". Otherwise
    // it hands every argument to the real ffmpeg on PATH.
    const fs::path fake = src.path() / "ffmpeg";
    korvel_test::write_script(fake,
                              "for a in \"$@\"; do\n"
                              "  if [ \"$a\" = '0:v?' ]; then echo 'Stream map 0:v? matches no "
                              "streams' >&2; exit 1; fi\n"
                              "done\n"
                              "exec ffmpeg \"$@\"\n");
    const fs::path wav = src.path() / "a.wav";
    korvel_test::make_tone(wav, 1.0);
    // The first attempt maps the cover and is refused. The retry without it has to produce a real
    // MP3.
    render_mp3(wav, Mode::File, src.path() / "a.mp3", fake.string());
    EXPECT_EQ(probe(src.path() / "a.mp3")["format"]["format_name"], "mp3");
    // The temporary output, named after the target plus ".part.mp3", has to be gone after success.
    EXPECT_FALSE(fs::exists(src.path() / "a.mp3.part.mp3"));

    // A failure is reported with ffmpeg's own words and leaves no partial file.
    korvel_test::write_text(src.path() / "bad.wav", "not audio");
    try {
        // Not-audio input fails on both attempts. The thrown error has to carry a message.
        render_mp3(src.path() / "bad.wav", Mode::File, src.path() / "bad.mp3", fake.string());
        ADD_FAILURE() << "rendered garbage";
    } catch (const djcore::Error& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_FALSE(fs::exists(src.path() / "bad.mp3.part.mp3"));
    EXPECT_FALSE(fs::exists(src.path() / "bad.mp3"));
}

// Stop as the job runner gives it: running children are killed, then the progress callback
// raises. The render in flight ends without leaving its partial file anywhere.
TEST_F(UsbExport, StopLeavesNoPartialFile) {
    const fs::path fake = src.path() / "ffmpeg";
    // The fake ffmpeg writes "partial" to its last argument, the output path, and sleeps 30 s
    // whenever any argument contains "slow". Otherwise it runs the real ffmpeg.
    korvel_test::write_script(
        fake,
        "for a in \"$@\"; do last=\"$a\"; case \"$a\" in *slow*) slow=1;; esac; "
        "done\n"
        "if [ -n \"$slow\" ]; then echo partial > \"$last\"; exec sleep 30; fi\n"
        "exec ffmpeg \"$@\"\n");
    korvel_test::make_tone(src.path() / "fast.wav", 1.0);
    korvel_test::make_tone(src.path() / "slow.wav", 1.0);
    lists["Stop"] = {track(src.path() / "fast.wav", "Fast"),
                     track(src.path() / "slow.wav", "Slow")};
    struct Stop {};
    auto o = options();
    o.ffmpeg = fake.string();
    // Mimics the job runner's stop: kill the running children first, then throw out of the
    // progress callback.
    o.progress = [](int, int) {
        djcore::process::cancel_active_procs();
        throw Stop{};
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(export_playlists_to_usb({"Stop"}, stick.path(), o), Stop);
    // Finishing well under the 30 s sleep shows that the slow child was killed and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // No ".part.mp3" may remain anywhere under the home folder or the stick.
    for (const auto& root : {home(), stick.path()}) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            EXPECT_EQ(e.path().string().find(".part.mp3"), std::string::npos) << e.path();
        }
    }
    // Re-enables process starts, so later tests in this binary can run encoders.
    djcore::process::allow_active_procs();
}

// A FAT image mounted through FUSE: FAT's own rules for names and its 2-second times.
TEST_F(UsbExport, OntoARealFatFileSystem) {
    // Skips instead of failing when the FAT and FUSE tools are absent.
    for (const char* tool : {"mkfs.vfat", "fusefat", "fusermount"}) {
        if (!djcore::process::find_program(tool))
            GTEST_SKIP() << tool << " is not installed (dosfstools, fusefat)";
    }
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "this machine has no /dev/fuse";
    const fs::path image = src.path() / "stick.img", mount = src.path() / "STICK";
    fs::create_directories(mount);
    // A 64 MiB sparse image, formatted as FAT just below.
    ASSERT_EQ(djcore::process::_run({"truncate", "-s", "64M", image.string()}).returncode, 0);
    const auto mkfs = djcore::process::_run({"mkfs.vfat", image.string()});
    ASSERT_EQ(mkfs.returncode, 0) << mkfs.err;
    const auto mounted =
        djcore::process::_run({"fusefat", "-o", "rw+", image.string(), mount.string()});
    // Containers often forbid FUSE mounts, so a refused mount skips the test.
    if (mounted.returncode != 0) GTEST_SKIP() << "FUSE mount refused here: " << mounted.err;
    // The destructor unmounts even when an ASSERT returns from the test early.
    struct Unmount {
        fs::path at;
        ~Unmount() { djcore::process::_run({"fusermount", "-u", at.string()}); }
    } unmount{mount};

    // A tab in a name would fail the copy on FAT.
    const fs::path mp3 = src.path() / "Tab\tTone.mp3";
    korvel_test::make_tone(mp3, 2.0);
    lists["Club: Night?"] = {track(mp3, "")};
    auto o = options();
    const Summary s = export_playlists_to_usb({"Club: Night?"}, mount, o);
    EXPECT_TRUE(s.errors.empty()) << testing::PrintToString(s.errors);
    EXPECT_EQ(s.copied, 1);
    // ':' and '?' in the playlist name become '_' in the folder name.
    const fs::path copied = mount / "Music" / "Club_ Night_" / "001 - Tab_Tone.mp3";
    ASSERT_TRUE(fs::exists(copied)) << testing::PrintToString(log);
    EXPECT_EQ(djcore::read_file(copied), djcore::read_file(mp3));
    EXPECT_TRUE(fs::exists(mount / "rekordbox.xml"));

    // FAT keeps times in 2-second steps: the second run still finds everything fresh.
    const Summary again = export_playlists_to_usb({"Club: Night?"}, mount, o);
    EXPECT_EQ(again.copied, 0);
    EXPECT_EQ(again.rendered, 0);
}

// _fresh(b, a) accepts b up to 1 s older than a, as FAT's time steps need, and rejects 5 s older.
// An empty b is never fresh, even when it was just written.
TEST(UsbFresh, AllowsFatTwoSecondSteps) {
    korvel_test::TempDir d;
    const fs::path a = d.path() / "a", b = d.path() / "b";
    korvel_test::write_text(a, "x");
    korvel_test::write_text(b, "y");
    const auto t = fs::last_write_time(a);
    fs::last_write_time(b, t - std::chrono::seconds(1));
    EXPECT_TRUE(_fresh(b, a));
    fs::last_write_time(b, t - std::chrono::seconds(5));
    EXPECT_FALSE(_fresh(b, a));
    korvel_test::write_text(b, "");
    EXPECT_FALSE(_fresh(b, a));
}

}  // namespace
