/*
 * Checks the name rules without touching files: which container an ending selects, how the tempo
 * and Camelot order prefix is stripped or read, and where a club edit of a stem goes. Each case
 * table pairs an input name with its expected result, and the name is streamed into the failure
 * message so a failing row identifies itself.
 */
#include <gtest/gtest.h>

#include "djcore/tags/container.hpp"
#include "djcore/tags/naming.hpp"

namespace {

namespace fs = std::filesystem;
using namespace djcore::tags;

TEST(TagsContainer, NameDecidesCaseInsensitively) {
    // Only the last ending counts, with case ignored. A folder named like FLAC does not change the
    // file, a missing ending falls back to ID3, and .opus maps to the Ogg container.
    const std::vector<std::pair<std::string, Container>> cases = {
        {"a.mp3", Container::Id3},      {"a.MP3", Container::Id3},
        {"a.aiff", Container::Id3},     {"no_ending", Container::Id3},
        {"a.M4A", Container::Mp4},      {"a.mp4", Container::Mp4},
        {"x.stem.mp4", Container::Mp4}, {"a.Flac", Container::Flac},
        {"a.wav", Container::Wav},      {"a.ogg", Container::Ogg},
        {"a.OPUS", Container::Ogg},     {"folder.flac/a.mp3", Container::Id3},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(container_for(name), want) << name;
}

TEST(TagsNaming, OrderPrefixIsRemovedWhicheverHalvesArePresent) {
    // The tempo half must be exactly three digits and the dashes must be spaced. A four-digit
    // number or bare dashes leave the name as it is, and a lowercase key half is not taken as a
    // key, so only the tempo is removed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"128 - 8A - Artist - Title", "Artist - Title"},
        {"128 - Artist - Title", "Artist - Title"},
        {"8A - Artist - Title", "Artist - Title"},
        {"12B - X", "X"},
        {"Artist - Title", "Artist - Title"},
        {"1280 - X", "1280 - X"},
        {"128-8A-X", "128-8A-X"},
        {"128 - 8a - X", "8a - X"},
    };
    for (const auto& [name, bare] : cases) EXPECT_EQ(strip_order_prefix(name), bare) << name;
}

TEST(TagsNaming, NameGivesBpmAndCamelotOnlyAfterThreeDigits) {
    struct Case {
        std::string name;
        BpmCam want;
    };
    // A 000 tempo yields nothing but does not block a Camelot code after it. A code with no
    // three-digit tempo before it is not read.
    const std::vector<Case> cases = {
        {"095 - 4A - Artist - Title.mp3", {95, "4A"}},
        {"000 - Artist - Title.mp3", {std::nullopt, std::nullopt}},
        {"000 - 4A - Artist.mp3", {std::nullopt, "4A"}},
        {"8A - Title.mp3", {std::nullopt, std::nullopt}},
        {"128 - Title.mp3", {128, std::nullopt}},
        {"Title.mp3", {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(bpm_cam_from_name(c.name), c.want) << c.name;
}

TEST(TagsNaming, ClubEditLivesInClubFolderOfTheSet) {
    // Without an output folder, club sits beside stems in the set. With one, it goes under that
    // folder, and the name gets " (club)" before .stem.mp4.
    EXPECT_EQ(_club_file_for("/m/Set/stems/128 - 8A - X.stem.mp4"),
              fs::path("/m/Set/club/128 - 8A - X (club).stem.mp4"));
    EXPECT_EQ(_club_file_for("/m/Set/stems/Y.stem.mp4", fs::path("/out")),
              fs::path("/out/club/Y (club).stem.mp4"));
}

}  // namespace
