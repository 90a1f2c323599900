/*
 * Tests the file helpers. _safe makes a title usable as a file name. _audio_files lists the audio
 * files of one folder in path order. copy_into_place copies through a temporary name, so the
 * target only appears once the copy is complete. Each test writes into its own fresh TempDir.
 */
#include <gtest/gtest.h>

#include "djcore/common/atomic_file.hpp"
#include "djcore/tools/files.hpp"
#include "support/temp_home.hpp"

using namespace djcore::tools;
namespace fs = std::filesystem;

TEST(Safe, ReplacesTheNineCharactersAndTrims) {
    const std::pair<std::string, std::string> cases[] = {
        {" AC/DC: Back? <Live> ", "AC_DC_ Back_ _Live_"},
        {"a\\b*c\"d|e", "a_b_c_d_e"},
        {"  Beyoncé — Halo  ", "Beyoncé — Halo"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(_safe(in), want) << in;
}

TEST(AudioFiles, ListsOnlyAudioDirectlyInTheFolderSortedByPath) {
    korvel_test::TempDir dir;
    for (const char* name : {"b.mp3", "a.flac", "A.MP3", "._c.mp3", "sub/d.mp3", "notes.txt"}) {
        korvel_test::write_text(dir.path() / name, "x");
    }
    // The upper-case A.MP3, the dot-underscore file, the file in sub and the text file are all
    // left out. A missing folder gives an empty list rather than an error.
    EXPECT_EQ(_audio_files(dir.path()),
              (std::vector<std::filesystem::path>{dir.path() / "a.flac", dir.path() / "b.mp3"}));
    EXPECT_TRUE(_audio_files(dir.path() / "missing").empty());
}

TEST(AudioFiles, OrderPrefixesSortIntoTempoOrder) {
    korvel_test::TempDir dir;
    for (const char* name : {"128 - 8A - X.mp3", "096 - 1B - Y.flac", "174 - 3A - Z.wav"}) {
        korvel_test::write_text(dir.path() / name, "x");
    }
    const auto files = _audio_files(dir.path());
    ASSERT_EQ(files.size(), 3u);
    // Zero-padded tempo prefixes make plain path order match ascending tempo: 096, then 128, then
    // 174.
    EXPECT_EQ(files[0].filename(), "096 - 1B - Y.flac");
    EXPECT_EQ(files[2].filename(), "174 - 3A - Z.wav");
}

TEST(CopyIntoPlace, BytesAndTimeUnderTheRealNameOnlyWhenComplete) {
    korvel_test::TempDir dir;
    const fs::path from = dir.path() / "a.mp3", to = dir.path() / "b.mp3";
    korvel_test::write_text(from, std::string(100000, 'x'));
    const auto old = fs::last_write_time(from) - std::chrono::hours(3);
    fs::last_write_time(from, old);
    // The temporary file is the target name plus ".part.mp3". The source's time, moved three hours
    // back, must reach the copy.
    djcore::tools::copy_into_place(from, to, ".part.mp3");
    EXPECT_EQ(djcore::read_file(to), djcore::read_file(from));
    EXPECT_EQ(fs::last_write_time(to), old);
    EXPECT_FALSE(fs::exists(dir.path() / "b.mp3.part.mp3"));

    // A failed copy keeps what stood there and leaves no temporary file.
    korvel_test::write_text(to, "kept");
    // A missing source throws filesystem_error.
    EXPECT_THROW(djcore::tools::copy_into_place(dir.path() / "gone.mp3", to, ".part.mp3"),
                 fs::filesystem_error);
    EXPECT_EQ(djcore::read_file(to), "kept");
    EXPECT_FALSE(fs::exists(dir.path() / "b.mp3.part.mp3"));
}
