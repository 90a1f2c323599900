// A folder of music into analysed copies and a rekordbox.xml: against a stand-in analyzer with a
// fixed analysis, and once against the real one on a generated click track.

#include "djcore/enrich/folder_enrichment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "djcore/beatgrid/program.hpp"
#include "djcore/process/process.hpp"
#include "unit/gridan/synth.hpp"
#include "unit/mixxxdb/mixxx_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::enrich;
using nlohmann::json;

// Obeys the "rekordbox" command: one "[n] name" line per audio file, a noise line, and a fixed
// analysis (a zero-length loop, a cue without slot, colour or label, "Track Y" without a first
// beat). MODE makes it fail in the ways the enrichment must survive.
constexpr const char* STAND_IN = R"(#!/usr/bin/env python3
import json, os, sys
a = sys.argv[1:]
open(os.environ["ARGS_FILE"], "w").write("\n".join(a))
d, out = a[a.index("--dir") + 1], a[a.index("--out") + 1]
ends = (".mp3", ".m4a", ".flac", ".opus", ".wav", ".ogg")
files = sorted(f for f in os.listdir(d) if f.endswith(ends) and not f.startswith("."))
for i, f in enumerate(files, 1):
    print("[%d] %s" % (i, f), flush=True)
print("UserWarning: nothing to see")
mode = os.environ.get("MODE", "ok")
tracks = []
for f in files:
    t = {"location": os.path.join(d, f), "bpm": 124.0, "samplerate": 48000, "duration_sec": 2.0,
         "key_camelot": "8A", "first_beat_sec": 0.125,
         "cues": [{"pos_sec": 0.5, "len_sec": 0, "kind": "loop", "slot": 1, "color": 3, "label": "L"},
                  {"pos_sec": 1.0, "kind": "cue"},
                  {"pos_sec": 0.25, "len_sec": 0.5, "kind": "loop", "slot": 2}]}
    if f.startswith("Track Y"):
        del t["first_beat_sec"]
    tracks.append(t)
if mode == "exit1":
    sys.exit(1)
with open(out, "w") as o:
    if mode == "badjson":
        o.write("{not json")
    elif mode == "notracks":
        o.write(json.dumps({"tracks": []}))
    else:
        o.write(json.dumps({"tracks": tracks}))
)";

// The collection as rekordbox reads it, summarised by Python's ElementTree.
constexpr const char* READ_XML = R"(
import json, sys, urllib.parse, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
tracks = []
for t in root.find("COLLECTION"):
    loc = urllib.parse.unquote(t.get("Location")).replace("file://localhost", "")
    tempo = t.find("TEMPO")
    tracks.append({"location": loc, "artist": t.get("Artist"), "name": t.get("Name"),
                   "tonality": t.get("Tonality"), "bpm": t.get("AverageBpm"),
                   "inizio": tempo.get("Inizio") if tempo is not None else None,
                   "marks": [dict(m.attrib) for m in t.findall("POSITION_MARK")]})
lists = [n.get("Name") for n in root.iter("NODE") if n.get("Type") == "1"]
print(json.dumps({"tracks": tracks, "playlists": lists}))
)";

// Runs the ElementTree summary script on the written XML and parses its single JSON line. A
// non-zero exit throws with the script's stderr.
json read_xml(const fs::path& xml) {
    const auto r = djcore::process::_run({"python3", "-c", READ_XML, xml.string()});
    if (r.returncode != 0) throw std::runtime_error(r.err);
    return json::parse(r.out);
}

// Writes a 2 s stereo 330 Hz tone. Each metadata entry is a "key=value" string that is passed as
// one -metadata pair, and -y overwrites any file already there.
void make_audio(const fs::path& out, const std::vector<std::string>& metadata = {}) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",
                                     "error",  "-y",       "-f",
                                     "lavfi",  "-i",       "sine=frequency=330:duration=2",
                                     "-ac",    "2"};
    for (const auto& m : metadata) argv.insert(argv.end(), {"-metadata", m});
    argv.push_back(out.string());
    const auto r = djcore::process::_run(argv);
    if (r.returncode != 0) throw std::runtime_error(r.err);
}

// Every file's bytes by name, to prove a folder unchanged.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // Only top-level regular files are read, so subfolders of the output never take part in a
    // comparison.
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        // Reading from an istreambuf_iterator of a binary stream copies the whole file byte for
        // byte.
        out[e.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

class FolderEnrichment : public korvel_test::mixxx::MixxxTest {
  protected:
    FolderEnrichment()
        : program_env_(djcore::beatgrid::PROGRAM_ENV, (home() / "bin" / "korvel_grid").string()),
          args_env_("ARGS_FILE", (home() / "args").string()) {
        korvel_test::write_text(home() / "bin" / "korvel_grid", STAND_IN, true);
        make_source();
    }
    void make_source() {
        fs::create_directories(source);
        make_audio(source / "Tagged.mp3", {"artist=Tag Artist", "title=Tag Title"});
        make_audio(source / "124 - 8A - Artist X - Track Y.mp3");
        make_audio(source / "Track Y.flac");
    }

    // Clears the recorded lines so that logged() sees only this run. It passes no progress
    // callback and uses the fixture's tempo lock.
    std::optional<fs::path> enrich(const EnrichOptions& options = {}) {
        lines.clear();
        return enrich_folder_for_rekordbox(source, options, log, {}, tempo_lock);
    }
    EnrichOptions no_mastering() const {
        EnrichOptions o;
        o.do_master = false;
        return o;
    }

    const fs::path source = home() / "Music" / "USB copy";
    // The default output is a sibling folder named after the source with " - rekordbox" appended.
    const fs::path output = home() / "Music" / "USB copy - rekordbox";
    std::vector<fs::path> locked;
    // The first callable reports that the tool is available. The second stands in for the
    // tempo-lock run and only records the folder it was asked to lock.
    TempoLock tempo_lock{[] { return true; },
                         [this](const fs::path& dir, const djcore::LogFn&,
                                const djcore::ProgressFn&) { locked.push_back(dir); }};
    korvel_test::ScopedEnv program_env_;
    korvel_test::ScopedEnv args_env_;
};

TEST_F(FolderEnrichment, CopiesAnalysesAndWritesTheCollectionWhileMixxxRuns) {
    start_mixxx();
    // Mixxx is running, and its folder must come out byte for byte unchanged.
    const auto mixxx_before = contents(db_path().parent_path());
    const auto source_before = contents(source);

    const auto xml = enrich(no_mastering());

    ASSERT_EQ(xml, output / "rekordbox.xml");
    EXPECT_EQ(contents(source), source_before);
    EXPECT_EQ(contents(db_path().parent_path()), mixxx_before);
    // The analyzer's intermediate JSON must not be left in the output.
    EXPECT_FALSE(fs::exists(output / ANALYSIS_FILE));
    // The tempo lock runs exactly once, on the copies and not on the source.
    EXPECT_EQ(locked, std::vector<fs::path>{output});
    EXPECT_TRUE(logged("Tempo-locking where needed (warp, with guard; source format kept)…"));
    EXPECT_TRUE(logged("  [2] Tagged.mp3"));
    EXPECT_FALSE(logged("  UserWarning: nothing to see"));
    EXPECT_TRUE(
        logged("  3) The playlist 'USB copy - rekordbox' appears in the sidebar under "
               "'rekordbox xml'."));
    const std::string args = korvel_test::read_text(home() / "args");
    EXPECT_NE(args.find("--bpm-range\n70\n140\n--n-hotcues\n4\n--n-loops\n4\n--loop-mode\nbest"),
              std::string::npos)
        << args;

    const json x = read_xml(*xml);
    EXPECT_EQ(x["playlists"], json::array({"USB copy - rekordbox"}));
    std::map<std::string, json> by_name;
    // Tracks are keyed by file name so the checks below do not depend on collection order.
    for (const auto& t : x["tracks"]) by_name[fs::path(t["location"]).filename()] = t;
    ASSERT_EQ(by_name.size(), 3u);
    for (const auto& [name, t] : by_name) {
        EXPECT_EQ(fs::path(t["location"].get<std::string>()), output / name);
        EXPECT_EQ(t["tonality"], "8A");
        // The analysis value 124.0 is written with two decimals.
        EXPECT_EQ(t["bpm"], "124.00");
    }
    // Tags win over the file name. Without tags the name is parsed, and a bare title gives an
    // empty artist.
    EXPECT_EQ(by_name["Tagged.mp3"]["artist"], "Tag Artist");
    EXPECT_EQ(by_name["Tagged.mp3"]["name"], "Tag Title");
    EXPECT_EQ(by_name["124 - 8A - Artist X - Track Y.mp3"]["artist"], "Artist X");
    EXPECT_EQ(by_name["124 - 8A - Artist X - Track Y.mp3"]["name"], "Track Y");
    EXPECT_EQ(by_name["Track Y.flac"]["artist"], "");
    EXPECT_EQ(by_name["Track Y.flac"]["name"], "Track Y");
    // When there is no first beat, the track has no TEMPO element at all.
    EXPECT_TRUE(by_name["Track Y.flac"]["inizio"].is_null());
    EXPECT_EQ(by_name["Tagged.mp3"]["inizio"], "0.125");

    const json& marks = by_name["Tagged.mp3"]["marks"];
    // The three cues come out in the order the analysis listed them.
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_FALSE(marks[0].contains("End"));  // the zero-length loop
    EXPECT_EQ(marks[0]["Num"], "1");
    EXPECT_EQ(marks[1]["Num"], "-1");  // the cue without a slot
    // The loop's End is its start plus its length, 0.25 + 0.5 = 0.750 s, written with three
    // decimals.
    EXPECT_EQ(marks[2]["End"], "0.750");
}

TEST_F(FolderEnrichment, ASecondRunCopiesAndChangesNothing) {
    // The first run always masters. The second run is tried both with mastering on and with
    // mastering off.
    for (const bool master_again : {true, false}) {
        SCOPED_TRACE(master_again);
        // Each iteration starts from an empty output, so the first run always copies.
        fs::remove_all(output);
        ASSERT_TRUE(enrich());  // masters: the MP3 copies become FLAC masters
        EXPECT_EQ(fs::exists(output / "Tagged.mp3"), false);
        const auto first = contents(output);
        EnrichOptions again;
        again.do_master = master_again;
        ASSERT_TRUE(enrich(again));
        auto second = contents(output);
        // The second run adds no file. Every file except rekordbox.xml, which is rewritten, keeps
        // its bytes, including the masters when mastering is switched off.
        EXPECT_EQ(second.size(), first.size());
        for (const auto& [name, bytes] : first) {
            if (name != "rekordbox.xml") {
                EXPECT_TRUE(second[name] == bytes) << name;
            }
        }
        EXPECT_EQ(read_xml(output / "rekordbox.xml")["tracks"].size(), 3u);
    }
}

TEST_F(FolderEnrichment, BadInputEndsWithItsMessageAndNoCollection) {
    const fs::path program = home() / "bin" / "korvel_grid";
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* mode;
        std::string message;
    } cases[] = {
        {"missing folder", [&] { fs::remove_all(source); }, "ok",
         "Folder not found: " + source.string()},
        {"no audio",
         [&] {
             fs::remove_all(source);
             korvel_test::write_text(source / "notes.txt", "no music here");
         },
         "ok", "No audio files in that folder."},
        {"no analyzer", [&] { fs::remove(program); }, "ok",
         "Analysis skipped: beatgrid tool not available."},
        {"analyzer fails", [] {}, "exit1", "The analysis failed (exit status 1)."},
        {"unreadable analysis", [] {}, "badjson", "Could not read the analysis JSON: "},
        {"no tracks", [] {}, "notracks", "No tracks analyzed — no rekordbox.xml written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The script is rewritten because the "no analyzer" case deletes it.
        korvel_test::write_text(program, STAND_IN, true);
        // The output is emptied so that the existence checks below reflect only this case.
        fs::remove_all(output);
        c.arrange();
        korvel_test::ScopedEnv mode("MODE", c.mode);
        EXPECT_EQ(enrich(no_mastering()), std::nullopt);
        // starts_with is used because some messages, such as the JSON parse error, carry a detail
        // after the fixed text.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.starts_with(c.message); }));
        EXPECT_FALSE(fs::exists(output / "rekordbox.xml"));
        EXPECT_FALSE(fs::exists(output / ANALYSIS_FILE));
        // Two cases delete or replace the source, and a missing Tagged.mp3 shows that it has to be
        // rebuilt for the next case.
        if (!fs::exists(source / "Tagged.mp3")) {
            fs::remove_all(source);
            FolderEnrichment::make_source();
        }
    }
}

TEST_F(FolderEnrichment, TheSourceIsNeverTheOutput) {
    const auto before = contents(source);
    // The same folder is written plainly, with a trailing separator and through "..". All three
    // must be recognised and refused before any tempo lock runs.
    for (const fs::path& out : {source, source / "", source / ".." / source.filename()}) {
        SCOPED_TRACE(out);
        EnrichOptions o;
        o.output = out;
        EXPECT_EQ(enrich(o), std::nullopt);
        EXPECT_TRUE(logged("The output folder must not be the source folder."));
        EXPECT_TRUE(locked.empty());
    }
    EXPECT_EQ(contents(source), before);
}

TEST_F(FolderEnrichment, ATempoLockThatCannotRunIsSkippedAndTheRunGoesOn) {
    const struct {
        TempoLock lock;
        const char* message;
    } cases[] = {
        {{}, "Warp skipped (rubberband/beatgrid tool not available)."},
        {{[] { return false; }, nullptr}, "Warp skipped (rubberband/beatgrid tool not available)."},
        {{[] { return true; },
          [](const fs::path&, const djcore::LogFn&, const djcore::ProgressFn&) {
              throw std::runtime_error("rubberband crashed");
          }},
         "Warp skipped: rubberband crashed"},
    };
    for (const auto& c : cases) {
        // The fixture's member is replaced, and enrich() passes it on.
        tempo_lock = c.lock;
        EXPECT_TRUE(enrich(no_mastering()));
        EXPECT_TRUE(logged(c.message)) << c.message;
    }
}

TEST_F(FolderEnrichment, TheCommandLineSaysWhetherACollectionWasWritten) {
    const std::string korvel = std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel";
    const fs::path out = home() / "Crate";
    // Drives the built command-line binary. The --set options turn mastering and warping off, and
    // --name becomes the playlist name.
    const auto ok = djcore::process::_run({korvel, "rekordbox", source.string(), "--out",
                                           out.string(), "--name", "Friday", "--set",
                                           "opt_master=false", "--set", "opt_warp=false"});
    EXPECT_EQ(ok.returncode, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("Source folder: " + source.string()), std::string::npos) << ok.out;
    EXPECT_EQ(read_xml(out / "rekordbox.xml")["playlists"], json::array({"Friday"}));

    // A missing folder ends with exit status 1 and the message on stdout.
    const auto missing = djcore::process::_run({korvel, "rekordbox", (home() / "nope").string()});
    EXPECT_EQ(missing.returncode, 1);
    EXPECT_NE(missing.out.find("Folder not found: "), std::string::npos) << missing.out;
}

// The analyzer keeps a memo under HOME, so it too runs in a temporary one.
class FolderEnrichmentReal : public korvel_test::TempHomeTest {};

TEST_F(FolderEnrichmentReal, TheAnalyzersGridReachesTheCollection) {
    korvel_test::ScopedEnv program(djcore::beatgrid::PROGRAM_ENV,
                                   std::string(KORVEL_TEST_BINARY_DIR) + "/src/main/korvel_grid");
    korvel_test::SynthTrack click;
    click.bpm = 128;
    click.start_beat = 0.5;  // mid-bar: the first downbeat is 3.5 beats in
    click.rate = 44100;
    click.seconds = 20;
    const fs::path source = home() / "Clicks";
    fs::create_directories(source);
    korvel_test::write_wav(source / "Click.wav", korvel_test::synthesise(click), click.rate);
    EnrichOptions o;
    o.do_master = false;
    o.do_warp = false;
    // Passes only a log callback, so no progress callback and no tempo lock are given.
    const auto xml = enrich_folder_for_rekordbox(source, o, [](const std::string&) {});
    ASSERT_TRUE(xml);
    const json t = read_xml(*xml)["tracks"][0];
    EXPECT_EQ(t["bpm"], "128.00");
    // rekordbox counts its grid from a "1": the generated first downbeat.
    EXPECT_NEAR(std::stod(t["inizio"].get<std::string>()), click.first_downbeat_sec(), 0.005);
}

TEST(FolderEnrichmentNames, DefaultOutputAndNamesFromFiles) {
    EXPECT_EQ(default_output_folder("/Music/USB copy"), "/Music/USB copy - rekordbox");
    // Trailing separators are ignored, and the root folder falls back to "library".
    EXPECT_EQ(default_output_folder("/Music/USB copy//"), "/Music/USB copy - rekordbox");
    EXPECT_EQ(default_output_folder("/"), "/library - rekordbox");
    // The "BPM - key" prefix is removed only as a pair, with or without spaces. "124 - Artist" has
    // no key and "1 - 123A" is not taken as a prefix, so both split at the first dash. Later
    // dashes stay in the title, and whitespace around the parts is trimmed.
    const std::pair<const char*, ArtistTitle> cases[] = {
        {"124 - 8A - Artist X - Track Y.mp3", {"Artist X", "Track Y"}},
        {"Track Y.mp3", {"", "Track Y"}},
        {"128-12B-Artist - Title - Remix.flac", {"Artist", "Title - Remix"}},
        {"124 - Artist - Title.mp3", {"124", "Artist - Title"}},  // no key: no prefix
        {"1 - 123A - Artist - Title.mp3", {"1", "123A - Artist - Title"}},
        {"  Artist  -  Title .mp3", {"Artist", "Title"}},
    };
    for (const auto& [name, want] : cases) {
        EXPECT_EQ(_title_artist_from_name(name), want) << name;
    }
}

}  // namespace
