/*
 * Exercises Settings against a temporary home: the defaults and their saved order and layout, how
 * loaded and updated values are checked, how the active profile is derived from the step flags,
 * the one-time migration of a legacy file, and behaviour when saving fails. Each test builds fresh
 * Settings objects, which load from disk on construction, and reads the saved JSON back to
 * compare.
 */
#include <gtest/gtest.h>

#include "korvel/constants.hpp"
#include "korvel/settings/settings.hpp"
#include "support/temp_home.hpp"

using korvel::OrderedJson;
using korvel::Settings;
namespace fs = std::filesystem;

class SettingsTest : public korvel_test::TempHomeTest {
  protected:
    // Both paths resolve under the test's temporary home, so no test touches real settings.
    fs::path file() const { return korvel::SETTINGS_PATH(); }
    fs::path legacy() const { return korvel::LEGACY_SUPPORT() / "settings.json"; }
    void write_file(const OrderedJson& j) { korvel_test::write_text(file(), j.dump()); }
    OrderedJson read_file() const { return OrderedJson::parse(korvel_test::read_text(file())); }
};

// A fresh Settings with no file gives the djready profile, mp3 at 320K and no cookies browser.
// Saving writes all 27 keys in a fixed order and leaves no ".tmp" file behind.
TEST_F(SettingsTest, DefaultsAreTheDjReadyProfileAndSaveInOrder) {
    Settings s;
    EXPECT_EQ(s.profile(), "djready");
    EXPECT_EQ(s.text("base_dir"), (home() / "Music/Korvel DJ").string());
    EXPECT_EQ(s.quality(), std::make_pair(std::string("mp3"), std::string("320K")));
    EXPECT_EQ(s.cookies(), std::nullopt);
    EXPECT_EQ(s.loop_mode(), djcore::beats::LoopMode::Types);
    EXPECT_EQ(s.stem_preset(), "hybrid_roformer");
    s.save();
    std::vector<std::string> keys;
    const OrderedJson saved = read_file();
    for (const auto& [k, v] : saved.items()) keys.push_back(k);
    // The count is asserted first so the fixed positions checked below exist.
    ASSERT_EQ(keys.size(), 27u);
    EXPECT_EQ(keys[0], "source");
    EXPECT_EQ(keys[8], "lab_share");
    EXPECT_EQ(keys[9], "opt_bpm");
    EXPECT_EQ(keys[22], "opt_export");
    EXPECT_EQ(keys[23], "onelibrary_key");
    EXPECT_EQ(keys[24], "key_detector");
    EXPECT_EQ(keys[25], "key_notation");
    EXPECT_EQ(keys[26], "setid_recognizer");
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
}

TEST_F(SettingsTest, FileIsIndentedByOneSpaceWithNonAsciiAsIs) {
    Settings s;
    // update saves at once; the test reads the file without calling save.
    s.update(OrderedJson{{"base_dir", "/Música/Sets"}});
    const std::string text = korvel_test::read_text(file());
    // One-space indentation shows as a newline, a single space, then the key.
    EXPECT_NE(text.find("\n \"source\": \"deezer\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"/Música/Sets\""), std::string::npos);
}

// opt_club only counts toward the profile while opt_stems is on. Under the stems profile,
// switching club off leaves 13 of 14 steps on, which reads as custom.
TEST_F(SettingsTest, ProfilesIgnoreSubStepsWhoseParentIsOff) {
    Settings s;
    s.update(OrderedJson{{"opt_club", false}});
    EXPECT_EQ(s.profile(), "djready");  // opt_stems is off, so opt_club does not count

    EXPECT_EQ(s.apply_profile("stems"), "stems");
    s.update(OrderedJson{{"opt_club", false}});
    EXPECT_EQ(s.profile(), "custom");
    EXPECT_EQ(s.profile_desc(), "Custom: 13 of 14 steps on — change them in Settings › Steps.");

    s.apply_profile("djready");
    EXPECT_EQ(s.profile_desc().rfind("Master, tempo-lock", 0), 0u);
}

// On load each bad value falls back to its own default while valid neighbours (opt_master false,
// demucs_ft) survive. The string "yes" is not accepted as a flag, so opt_qc keeps its default, and
// the unknown key is dropped and never saved again.
TEST_F(SettingsTest, InvalidValuesAreDroppedOneByOne) {
    write_file({{"quality", "flac"},
                {"source", "spotify"},
                {"opt_qc", "yes"},
                {"stem_model", "demucs_ft"},
                {"opt_master", false},
                {"base_dir", 42},
                {"mystery", true}});
    Settings s;
    EXPECT_EQ(s.text("quality"), "mp3-320");
    EXPECT_EQ(s.text("source"), "deezer");
    EXPECT_TRUE(s.flag("opt_qc"));
    EXPECT_EQ(s.text("base_dir"), (home() / "Music/Korvel DJ").string());
    EXPECT_EQ(s.stem_preset(), "demucs_ft");
    EXPECT_FALSE(s.flag("opt_master"));
    EXPECT_FALSE(s.all().contains("mystery"));
    s.save();
    EXPECT_FALSE(read_file().contains("mystery"));
}

TEST_F(SettingsTest, DamagedFilesGiveTheDefaults) {
    // Broken JSON, a JSON array instead of an object, and an empty file all load as the full
    // defaults.
    for (const char* text : {"{not json", "[1, 2]", ""}) {
        korvel_test::write_text(file(), text);
        Settings s;
        EXPECT_EQ(s.all(), korvel::DEFAULTS()) << text;
    }
}

// Unlike loading, update converts flags by truthiness: 1 and "x" become true and 0 becomes false.
// opt_cookies on makes cookies() give "chrome", and an unknown key is skipped without an error.
TEST_F(SettingsTest, UpdateConvertsFlagsByTruthinessAndIgnoresUnknownKeys) {
    Settings s;
    s.update(OrderedJson{{"opt_stems", 1}, {"opt_cookies", "x"}, {"opt_qc", 0}, {"nope", 1}});
    EXPECT_EQ(s.get("opt_stems"), true);
    EXPECT_EQ(s.cookies(), "chrome");
    EXPECT_EQ(s.get("opt_qc"), false);
    EXPECT_FALSE(s.all().contains("nope"));
    const OrderedJson saved = read_file();
    EXPECT_EQ(saved["opt_stems"], true);
    Settings reloaded;
    EXPECT_EQ(reloaded.all(), s.all());
}

// Every rejected change throws InvalidSetting and alters neither memory nor the file, even when
// another key in the same change is valid. base_dir must be a non-empty absolute path string.
// onelibrary_key is rejected when it contains a quote, has uppercase letters or is 65 characters
// long.
TEST_F(SettingsTest, UpdateWithAnInvalidValueChangesNothing) {
    Settings s;
    s.update(OrderedJson{{"quality", "mp3-256"}});
    const OrderedJson before = s.all();
    const OrderedJson invalid[] = {
        {{"source", "spotify"}},
        {{"quality", "wav"}},
        {{"stem_model", "magic"}},
        {{"key_detector", "neural"}},
        {{"key_notation", "musical"}},
        {{"base_dir", "Music/Sets"}},
        {{"base_dir", ""}},
        {{"base_dir", 42}},
        {{"source", nullptr}},
        {{"opt_master", false}, {"quality", "ogg"}},
        // A key that could break out of a quoted SQL text, or of the form the device expects.
        {{"onelibrary_key", std::string(63, 'a') + "'"}},
        {{"onelibrary_key", std::string(64, 'A')}},
        {{"onelibrary_key", std::string(65, 'a')}},
    };
    for (const auto& change : invalid) {
        EXPECT_THROW(s.update(change), korvel::InvalidSetting) << change.dump();
        EXPECT_EQ(s.all(), before) << change.dump();
        EXPECT_EQ(read_file()["quality"], "mp3-256") << change.dump();
        EXPECT_TRUE(read_file()["opt_master"]) << change.dump();
    }
}

// Values migrated from the legacy file pass the same checks as a normal load.
TEST_F(SettingsTest, LegacyMigrationDropsInvalidValues) {
    korvel_test::write_text(
        legacy(),
        OrderedJson{{"source", "spotify"}, {"base_dir", "relative/sets"}, {"opt_master", false}}
            .dump());
    Settings s;
    EXPECT_EQ(s.text("source"), "deezer");
    EXPECT_EQ(s.text("base_dir"), (home() / "Music/Korvel DJ").string());
    EXPECT_FALSE(s.flag("opt_master"));
}

// An unknown profile name returns the current profile and creates no settings file.
TEST_F(SettingsTest, ApplyProfileWithUnknownKeyWritesNothing) {
    Settings s;
    EXPECT_EQ(s.apply_profile("turbo"), "djready");
    EXPECT_FALSE(fs::exists(file()));
}

// Legacy display labels map to the new keys: "mp3 256 kbps" becomes mp3-256 (256K), and the stem
// label becomes hybrid_kim. Unknown keys are dropped, and the first load writes the new file.
TEST_F(SettingsTest, LegacySettingsAreMigratedOnce) {
    korvel_test::write_text(
        legacy(), OrderedJson{{"source", "youtube"},
                              {"opt_master", false},
                              {"quality_var", "mp3 256 kbps"},
                              {"stem_model_var", "Hybrid — Kim Vocal 2 + Demucs (faster)"},
                              {"old_key", 1}}
                      .dump());
    {
        Settings s;
        EXPECT_EQ(s.text("source"), "youtube");
        EXPECT_FALSE(s.flag("opt_master"));
        EXPECT_EQ(s.text("quality"), "mp3-256");
        EXPECT_EQ(s.quality().second, "256K");
        EXPECT_EQ(s.stem_preset(), "hybrid_kim");
        EXPECT_FALSE(s.all().contains("old_key"));
        EXPECT_TRUE(fs::exists(file()));
    }
    // Once the new file exists the legacy one is never read again.
    korvel_test::write_text(legacy(), OrderedJson{{"source", "deezer"}}.dump());
    // The legacy file now says deezer, yet the source stays youtube because the new file already
    // exists.
    Settings again;
    EXPECT_EQ(again.text("source"), "youtube");
}

// The quality is taken from the last option whose number appears in the legacy text. Text with no
// match keeps mp3-320.
TEST_F(SettingsTest, LegacyQualityTextTakesTheLastMatchingOption) {
    const std::pair<const char*, const char*> cases[] = {
        {"mp3 192 kbps (small)", "mp3-192"},
        {"320", "mp3-320"},
        {"flac lossless", "mp3-320"},  // no match: the default stays
    };
    for (const auto& [text, want] : cases) {
        korvel_test::TempDir other;
        // Each case needs a fresh HOME: once one case has written the new file, later legacy files
        // would be ignored.
        korvel_test::ScopedEnv home_env("HOME", other.path().string());
        korvel_test::write_text(legacy(), OrderedJson{{"quality_var", text}}.dump());
        Settings s;
        EXPECT_EQ(s.text("quality"), want) << text;
    }
}

// With the support folder's path taken by a file, update must swallow the write error and still
// keep the new value in memory.
TEST_F(SettingsTest, SaveFailuresKeepTheSettingsInMemory) {
    // The support folder's place is taken by a file, so nothing can be written.
    korvel_test::write_text(korvel::APP_SUPPORT(), "in the way");
    Settings s;
    EXPECT_NO_THROW(s.update(OrderedJson{{"opt_master", false}}));
    EXPECT_FALSE(s.flag("opt_master"));
}
