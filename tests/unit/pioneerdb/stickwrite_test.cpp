// The stick database builder on real rekordbox exports copied to a temporary stick, with
// generated audio: merging keeps every original row and file, new analysis files carry the
// track's own path, a rerun changes nothing, and the mended faults of older layouts.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/pioneerdb/anlzread.hpp"
#include "djcore/pioneerdb/rbpdb/edit.hpp"
#include "djcore/pioneerdb/stickwrite.hpp"
#include "djcore/pioneerdb/templates.hpp"
#include "korvel/settings/settings.hpp"
#include "pdb_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::pioneerdb;
using namespace djcore::pioneerdb::stickwrite;
using djcore::mixxxdb::ExportTrack;
using djcore::mixxxdb::MarkRecord;

std::string key() {
    return korvel::DEFAULTS()["onelibrary_key"].get<std::string>();
}

// Through the full section reader, not the builder's own PPTH scan.
std::string ppth_of(const fs::path& file) {
    const std::string bytes = djcore::read_file(file);
    for (const auto& s : anlz::read_sections(bytes)) {
        if (s.code == "PPTH") return anlz::read_path(s);
    }
    return {};
}

std::map<fs::path, std::string> files_under(const fs::path& root) {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            out[e.path().lexically_relative(root)] = djcore::read_file(e.path());
    }
    return out;
}

ExportTrack record(const std::string& location, double bpm = 128) {
    ExportTrack t;
    t.location = location;
    t.artist = " Artist ";
    t.title = fs::path(location).stem().string();
    t.bpm = bpm;
    t.duration = 0;
    t.key = "8A";
    t.first_beat_sec = 0.25;
    t.marks = {{false, 0.5, std::nullopt, 0, 0xFF0000, "Drop"},
               {true, 1.0, 2.0, 7, 0, ""},
               {false, -0.1, std::nullopt, 1, 0, "early"},
               {false, 1.5, std::nullopt, -1, 0, "memory"}};
    return t;
}

TEST(StickPaths, FolderHashAndItsInputs) {
    EXPECT_EQ(anlz_dir_rel("/Music/Set/001 - x.mp3"), "/PIONEER/USBANLZ/P024/0002B56A");
    const auto h = anlz_hash("/Music/Set/001 - x.mp3");
    EXPECT_EQ(h.r, 177514u);
    EXPECT_EQ(h.p, 36u);
    // The player hashes code units: the decomposed spelling is another folder.
    const std::string nfc = "/Music/Caf\xC3\xA9.mp3";
    const std::string nfd = "/Music/Cafe\xCC\x81.mp3";
    EXPECT_NE(anlz_dir_rel(nfc), anlz_dir_rel(nfd));
    EXPECT_EQ(_norm(nfd), nfc);
    EXPECT_EQ(_norm("a\xC2\xA0"
                    "b"),
              "a b");
    // A character outside the BMP counts as its two surrogates.
    EXPECT_NE(anlz_dir_rel("/\xF0\x9F\x8E\xB5.mp3"), anlz_dir_rel("/\xEF\xBF\xBD.mp3"));
}

// Every row of a real 3886-track rekordbox export sits in the folder our hash names, so the
// migration has nothing to do there (an earlier rule moved 43 of its rows between stems).
TEST(StickPaths, RealExportRowsLieInTheirHashedFoldersAndStayPut) {
    korvel_test::TempDir stick;
    const fs::path pdb = stick.path() / "PIONEER/rekordbox/export.pdb";
    fs::create_directories(pdb.parent_path());
    fs::copy_file(pdbtest::pioneer(pdbtest::BIG_EXPORT), pdb);
    rbpdb::PdbEditor editor = rbpdb::PdbEditor::from_file(pdb);
    const auto tracks = editor.db().tracks();
    ASSERT_EQ(tracks.size(), 3886u);
    for (const auto& t : tracks) {
        const std::string& a = t.analyze_path();
        ASSERT_EQ(a.substr(0, a.rfind('/')), anlz_dir_rel(t.file_path())) << t.file_path();
    }
    std::vector<std::string> log;
    const FixMap fixes =
        _migrate_anlz_layout(stick.path(), editor, [&](const std::string& l) { log.push_back(l); });
    EXPECT_TRUE(fixes.empty());
    EXPECT_TRUE(log.empty());
}

TEST(StickMarks, GridAndCues) {
    const auto grid = _grid(120, 1.3, 2.0);
    ASSERT_EQ(grid.size(), 4u);
    EXPECT_EQ(grid[0].beat, 1);
    EXPECT_NEAR(grid[0].time_ms, 300, 1e-6);
    EXPECT_EQ(grid[3].beat, 4);
    EXPECT_NEAR(grid[3].time_ms, 1800, 1e-6);
    EXPECT_TRUE(_grid(0, 1.0, 10).empty());

    std::vector<std::string> log;
    const auto cues =
        _cues(record("/x.mp3").marks, "x.mp3", [&](const std::string& l) { log.push_back(l); });
    ASSERT_EQ(cues.size(), 2u);  // the memory cue and the cue before 0 s are left out
    EXPECT_EQ(cues[0].hot, 1);
    EXPECT_EQ(cues[0].rgb, (anlz::Rgb{255, 0, 0}));
    EXPECT_FALSE(cues[0].loop);
    EXPECT_EQ(cues[1].hot, 8);
    EXPECT_TRUE(cues[1].loop);
    EXPECT_NEAR(cues[1].loop_ms, 2000, 1e-9);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("x.mp3"), std::string::npos);
    MarkRecord open_loop{true, 3.0, std::nullopt, 2, 0, ""};
    EXPECT_FALSE(_cues({open_loop}, "x", nullptr).at(0).loop);
}

class StickWrite : public ::testing::Test {
  protected:
    // A Stop left by an earlier test must not kill this test's decoders.
    void SetUp() override { djcore::process::allow_active_procs(); }

    korvel_test::TempDir dir;
    fs::path usb = dir.path() / "STICK";
    std::vector<std::string> log;

    Request request(Playlists playlists, std::map<std::string, fs::path> dest) {
        Request r;
        r.usb = usb.string() + "/";
        r.playlists = std::move(playlists);
        r.dest_map = std::move(dest);
        r.log = [this](const std::string& l) { log.push_back(l); };
        r.workers = 2;
        r.onelibrary_key = key();
        return r;
    }

    bool logged(std::string_view part) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const auto& l) { return l.find(part) != std::string::npos; });
    }

    fs::path audio(const std::string& rel) {
        const fs::path p = usb / fs::path(rel).relative_path();
        fs::create_directories(p.parent_path());
        korvel_test::make_tone(p, 2.0);
        return p;
    }
};

// The older rekordbox export: 6 tracks, 2 playlists, ANLZ files with memory cues and no .2EX.
TEST_F(StickWrite, MergesIntoARealExportKeepingEverythingItHeld) {
    fs::copy(pdbtest::pioneer("pyrekordbox-initial/export"), usb, fs::copy_options::recursive);
    const fs::path pdb = usb / "PIONEER/rekordbox/export.pdb";
    const auto before = files_under(usb / "PIONEER");
    const auto old_db = rbpdb::Database::from_file(pdb);

    const std::string demo = "/Contents/Loopmasters/UnknownAlbum/Demo Track 1.mp3";
    const fs::path demo_audio = audio(demo);
    const fs::path a = audio("/Music/Set/001 - A.mp3");
    const fs::path b = audio("/Music/Set/002 - B.mp3");
    Playlists pls = {{"Set", {record("/m/a.flac"), record("/m/demo.mp3"), record("/m/b.flac")}},
                     {"Set", {record("/m/a.flac")}},
                     {"Empty", {record("/m/none.flac")}}};
    // A playlist that exists on the stick already (rekordbox's own).
    pls.push_back({old_db.playlist_tree().back().name, {record("/m/a.flac")}});
    const std::map<std::string, fs::path> dest = {
        {"/m/a.flac", a}, {"/m/b.flac", b}, {"/m/demo.mp3", demo_audio}};
    write_database(request(pls, dest));

    // Everything the stick held is still there, byte for byte; the demo track gained a .2EX.
    const auto after = files_under(usb / "PIONEER");
    for (const auto& [rel, bytes] : before) {
        if (rel == "rekordbox/export.pdb") continue;
        ASSERT_TRUE(after.count(rel)) << rel;
        EXPECT_EQ(after.at(rel), bytes) << rel;
    }
    const fs::path demo_2ex = usb / "PIONEER/USBANLZ/P016/0000875E/ANLZ0000.2EX";
    ASSERT_TRUE(fs::exists(demo_2ex));
    EXPECT_EQ(ppth_of(demo_2ex), demo);

    // Original rows read the same, through our reader and the independent one.
    const auto db = rbpdb::Database::from_file(pdb);
    const auto ours = pdbtest::our_read(db);
    const auto theirs = pdbtest::oracle_read(djcore::read_file(pdb));
    const auto old_ours = pdbtest::our_read(old_db);
    for (const auto& [table, rows] : old_ours.items()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(ours[table][i], rows[i]) << table << " row " << i;
        }
    }
    EXPECT_EQ(ours, theirs);

    // Two new tracks with their analysis under the hashed folders, PPTH = file_path; one new
    // playlist "Set" (once, in order), "Empty" dropped, the existing one left alone.
    const auto tracks = db.tracks();
    ASSERT_EQ(tracks.size(), old_db.tracks().size() + 2);
    for (std::size_t i = tracks.size() - 2; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        EXPECT_EQ(t.analyze_path(), anlz_dir_rel(t.file_path()) + "/ANLZ0000.DAT");
        for (const char* ext : ANLZ_EXTS) {
            fs::path f = usb / t.analyze_path().substr(1);
            f.replace_extension(ext);
            ASSERT_TRUE(fs::exists(f)) << f;
            EXPECT_EQ(ppth_of(f), t.file_path());
        }
    }
    EXPECT_EQ(tracks.back().file_path(), "/Music/Set/002 - B.mp3");
    EXPECT_EQ(tracks.back().tempo, 12800u);
    const auto tree = db.playlist_tree();
    ASSERT_EQ(tree.size(), old_db.playlist_tree().size() + 1);
    EXPECT_EQ(tree.back().name, "Set");
    std::vector<std::uint32_t> entries;
    for (const auto& e : db.playlist_entries()) {
        if (e.playlist_id == tree.back().id) entries.push_back(e.track_id);
    }
    EXPECT_EQ(entries,
              (std::vector<std::uint32_t>{tracks[tracks.size() - 2].id, 1, tracks.back().id}));
    // The second "Set" of the input, and the stick's own list, are both left alone.
    EXPECT_TRUE(logged("niet vervangen: Set, " + old_db.playlist_tree().back().name));
    EXPECT_TRUE(logged("hot cue B of 001 - A.mp3 lies before the start"));

    // A rerun: nothing computed, nothing appended, the same bytes, nothing merged.
    const auto stick_before = files_under(usb / "PIONEER");
    log.clear();
    write_database(request(pls, dest));
    EXPECT_FALSE(logged("ANLZ geschreven"));
    EXPECT_TRUE(logged("analyse hergebruikt voor 3 tracks"));
    EXPECT_EQ(files_under(usb / "PIONEER"), stick_before);
}

TEST_F(StickWrite, CollidingPathsShareAFolderUnderTheirOwnStems) {
    // Two stick paths of one hashed folder.
    std::map<std::string, std::string> by_dir;
    std::string first, second;
    for (int n = 0; second.empty(); ++n) {
        const std::string p = "/Music/C/" + std::to_string(n) + ".mp3";
        const auto [it, fresh] = by_dir.emplace(anlz_dir_rel(p), p);
        if (!fresh) first = it->second, second = p;
    }
    const fs::path fa = audio(first), fb = audio(second);
    const Playlists pls = {{"C", {record("/a"), record("/b")}}};
    write_database(request(pls, {{"/a", fa}, {"/b", fb}}));
    const auto tracks = rbpdb::Database::from_file(usb / "PIONEER/rekordbox/export.pdb").tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].analyze_path(), anlz_dir_rel(first) + "/ANLZ0000.DAT");
    EXPECT_EQ(tracks[1].analyze_path(), anlz_dir_rel(first) + "/ANLZ0001.DAT");
    EXPECT_EQ(ppth_of(usb / tracks[1].analyze_path().substr(1)), second);
    log.clear();
    write_database(request(pls, {{"/a", fa}, {"/b", fb}}));
    EXPECT_TRUE(logged("analyse hergebruikt voor 2 tracks"));
}

TEST_F(StickWrite, OldLayoutIsMovedAndUnreadableDatabaseKept) {
    // A stick from an older layout: the analysis under D001, the row's path pointing there.
    const std::string rel = "/Music/Set/001 - x.mp3";
    const fs::path track = audio(rel);
    const std::string old = "/PIONEER/USBANLZ/D001/00000001/ANLZ0000.DAT";
    rbpdb::PdbEditor ed(template_rb_pdb());
    rbpdb::NewTrack v;
    v.analyze_path = old;
    ed.add_track("x", rel, v);
    fs::create_directories(usb / "PIONEER/rekordbox");
    ed.save(usb / "PIONEER/rekordbox/export.pdb");
    const std::array<Bytes, 3> files = {
        anlz::write_dat(rel, {}, {}, std::string(400, '\0'), std::string(100, '\0'), 1),
        anlz::write_ext(rel, {}, "", {}, std::string(7200, '\0')),
        anlz::write_2ex(rel, "", std::string(3600, '\0'), {})};
    for (std::size_t i = 0; i < 3; ++i) {
        djcore::write_file_atomic(
            usb / ("PIONEER/USBANLZ/D001/00000001/ANLZ0000." + std::string(ANLZ_EXTS[i])),
            files[i]);
    }
    write_database(request({{"x", {record("/x")}}}, {{"/x", track}}));
    const auto tracks = rbpdb::Database::from_file(usb / "PIONEER/rekordbox/export.pdb").tracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].analyze_path(), "/PIONEER/USBANLZ/P024/0002B56A/ANLZ0000.DAT");
    EXPECT_EQ(djcore::read_file(usb / "PIONEER/USBANLZ/P024/0002B56A/ANLZ0000.DAT"), files[0]);
    EXPECT_FALSE(fs::exists(usb / "PIONEER/USBANLZ/D001/00000001"));
    EXPECT_TRUE(logged("1 tracks (1 verhuisd, 0 zonder oude analyse"));

    // Now damage it: it is kept aside, and a new database written.
    djcore::write_file_atomic(usb / "PIONEER/rekordbox/export.pdb", std::string(5000, 'x'));
    log.clear();
    write_database(request({{"x", {record("/x")}}}, {{"/x", track}}));
    EXPECT_TRUE(logged("Bestaande export.pdb onleesbaar"));
    int backups = 0;
    for (const auto& e : fs::directory_iterator(usb / "PIONEER/rekordbox")) {
        if (e.path().filename().string().rfind("export.pdb.unreadable-", 0) == 0) {
            ++backups;
            EXPECT_EQ(djcore::read_file(e.path()), std::string(5000, 'x'));
        }
    }
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(rbpdb::Database::from_file(usb / "PIONEER/rekordbox/export.pdb").tracks().size(), 1u);
}

TEST_F(StickWrite, RefusesWhileRekordboxHoldsTheStick) {
    fs::create_directories(usb);
    const fs::path fake = dir.path() / "rekordbox";
    fs::copy_file("/bin/sleep", fake);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(usb.c_str()) == 0) execl(fake.c_str(), "rekordbox", "30", nullptr);
        _exit(127);
    }
    for (int i = 0; i < 100 && holders(usb).empty(); ++i) usleep(20000);
    EXPECT_EQ(holders(usb), std::vector<std::string>{"rekordbox"});
    try {
        write_database(request({}, {}));
        ADD_FAILURE() << "wrote while rekordbox held the stick";
    } catch (const djcore::Error& e) {
        EXPECT_NE(std::string(e.what()).find("rekordbox heeft de stick nog open (rekordbox)"),
                  std::string::npos);
    }
    EXPECT_FALSE(fs::exists(usb / "PIONEER"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace
