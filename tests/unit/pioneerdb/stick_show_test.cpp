// What `korvel stick show` prints, on rekordbox's own sticks and on damaged files.

#include <gtest/gtest.h>

#include "djcore/pioneerdb/stick_show.hpp"
#include "pdb_test_support.hpp"

namespace {

using namespace djcore::pioneerdb;

TEST(PdbShow, StickWithPlaylistsAndMyTags) {
    // describe_stick returns JSON keyed by database file name, one object for each file found on
    // the stick.
    const auto j = describe_stick(pdbtest::pioneer("pyrekordbox/export"));
    const auto& pdb = j.at("export.pdb");
    ASSERT_EQ(pdb.at("tracks").size(), 6u);
    const auto& demo = *std::find_if(pdb.at("tracks").begin(), pdb.at("tracks").end(),
                                     [](const auto& t) { return t.at("title") == "Demo Track 1"; });
    EXPECT_EQ(demo.at("artist").at("name"), "Loopmasters");
    // The JSON gives bpm as a double.
    EXPECT_DOUBLE_EQ(demo.at("bpm").get<double>(), 128.0);
    EXPECT_EQ(demo.at("strings").at("file_path"),
              "/Contents/Loopmasters/UnknownAlbum/Demo Track 1.mp3");
    // One folder at the root holding the playlists, whose entries name their tracks.
    std::size_t entries = 0, playlists = 0;
    // walk recurses into folder children and counts only leaf nodes as playlists. It is a
    // std::function so the lambda can call itself.
    std::function<void(const nlohmann::ordered_json&)> walk = [&](const auto& nodes) {
        for (const auto& n : nodes) {
            if (n.at("folder")) {
                walk(n.at("children"));
            } else {
                ++playlists;
                for (const auto& e : n.at("entries")) {
                    EXPECT_FALSE(e.at("title").is_null());
                    ++entries;
                }
            }
        }
    };
    walk(pdb.at("playlists"));
    EXPECT_EQ(playlists, 2u);
    EXPECT_EQ(entries, 4u);
    const auto& cats = j.at("exportExt.pdb").at("tag_categories");
    ASSERT_EQ(cats.size(), 4u);
    EXPECT_EQ(cats[0].at("name"), "Genre");
    EXPECT_EQ(cats[0].at("tags")[0].at("name"), "Acid House");
}

TEST(PdbShow, SingleFilesAndErrors) {
    const auto one = describe_stick(pdbtest::pioneer(pdbtest::DEMO_EXPORT));
    // A stick without exportExt.pdb gets no key for it, rather than an empty one.
    EXPECT_FALSE(one.contains("exportExt.pdb"));
    EXPECT_EQ(one.at("export.pdb").at("counts").at("tracks"), 2u);
    EXPECT_EQ(one.at("export.pdb").at("colors").size(), 8u);

    korvel_test::TempDir dir;
    // A directory with no database is an error, not an empty description.
    EXPECT_THROW(describe_stick(dir.path()), PdbError);
    std::string bytes = pdbtest::fixture_bytes(pdbtest::DEMO_EXPORT);
    // Cut to three pages, the copy is no longer a whole database; the error must name the damaged
    // file instead of showing partial contents.
    bytes.resize(3 * 4096);
    djcore::write_file_atomic(dir.path() / "PIONEER" / "rekordbox" / "export.pdb", bytes);
    try {
        describe_stick(dir.path());
        ADD_FAILURE() << "a damaged file was shown";
    } catch (const PdbError& e) {
        EXPECT_NE(std::string(e.what()).find("export.pdb is damaged"), std::string::npos)
            << e.what();
    }
}

}  // namespace
