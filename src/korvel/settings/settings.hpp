#pragma once
// The user's choices: a flat map of known keys persisted as one JSON file. The active profile
// is never stored; it is derived from the step switches each time it is asked for.

#include <array>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "djcore/beats/cues.hpp"

namespace korvel {

using OrderedJson = nlohmann::ordered_json;

// The fourteen step switches, in order.
inline constexpr std::array<const char*, 14> STEP_KEYS = {
    "opt_bpm",        "opt_key",        "opt_harm", "opt_energy",   "opt_covers",
    "opt_master",     "opt_replaygain", "opt_warp", "opt_beatgrid", "opt_cues",
    "opt_loop_types", "opt_stems",      "opt_club", "opt_export"};

// sub-step -> parent
inline constexpr std::array<std::pair<const char*, const char*>, 2> SUB_STEPS = {{
    {"opt_loop_types", "opt_cues"},
    {"opt_club", "opt_stems"},
}};

struct Profile {
    std::string key;
    std::string label;
    std::string desc;
    std::vector<std::pair<std::string, bool>> steps;  // all fourteen, in STEP_KEYS order
};
const std::vector<Profile>& PROFILES();

struct QualityOpt {
    std::string key, label, fmt, bitrate;
};
const std::vector<QualityOpt>& QUALITY_OPTS();

struct StemPresetName {
    std::string key, label;
};
// The separation presets' keys and labels, in order; the first is the default.
const std::vector<StemPresetName>& STEM_PRESET_NAMES();
inline constexpr const char* DEFAULT_STEM_PRESET = "hybrid_roformer";

// Every settings key with its default, in file order.
OrderedJson DEFAULTS();

// The page's view of the constants above.
OrderedJson profiles_json();
OrderedJson quality_opts_json();
OrderedJson step_keys_json();

// A settings change that was refused; the message says which setting and why.
class InvalidSetting : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

class Settings {
  public:
    // Loads `path` (migrating the legacy settings once when it does not exist).
    explicit Settings(std::filesystem::path path, std::filesystem::path legacy_path);
    // The application's own paths.
    Settings();

    OrderedJson get(const std::string& key) const;
    bool flag(const std::string& key) const;
    std::string text(const std::string& key) const;
    OrderedJson all() const;

    // Applies each known key (flags by truthiness), then saves. Throws InvalidSetting, changing
    // nothing, when any text value is not acceptable.
    void update(const OrderedJson& changes);
    // Like update, but for this run only: nothing is written to the settings file.
    void set_transient(const OrderedJson& changes);
    std::string profile() const;
    std::string apply_profile(const std::string& key);
    std::string profile_desc() const;
    std::pair<std::string, std::string> quality() const;  // (fmt, bitrate)
    std::optional<std::string> cookies() const;
    djcore::beats::LoopMode loop_mode() const;
    std::string stem_preset() const;
    void save() const;

    // Why `value` is not acceptable for `key` in a settings file, or nothing when it is.
    static std::optional<std::string> invalid_reason(const std::string& key,
                                                     const OrderedJson& value);

    const std::filesystem::path& path() const { return path_; }

  private:
    void load();
    void migrate_legacy();
    std::string profile_locked() const;
    void save_locked() const;

    std::filesystem::path path_;
    std::filesystem::path legacy_path_;
    mutable std::mutex mutex_;
    OrderedJson map_;
};

}  // namespace korvel
