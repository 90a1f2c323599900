/*
 * Keeps the user's settings as one ordered JSON map that starts from the defaults, is overlaid
 * from the settings file and is written back whole after each change. The defaults decide which
 * keys exist and which are switches, and invalid_reason is the one check used when loading,
 * migrating, updating and setting values for the session. The current profile is not stored but
 * found by matching the step switches against each profile. Every access to the map goes through
 * one mutex, and the *_locked methods expect it to be held.
 */
#include "korvel/settings/settings.hpp"

#include "djcore/stems/presets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "djcore/common/atomic_file.hpp"
#include "korvel/constants.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// Truthiness in the scripting-language style: null, false, zero, the empty string and empty arrays
// or objects are off, so 0 and "" are off while "no" is on.
bool truthy(const OrderedJson& v) {
    switch (v.type()) {
        case OrderedJson::value_t::null:
            return false;
        case OrderedJson::value_t::boolean:
            return v.get<bool>();
        case OrderedJson::value_t::number_integer:
        case OrderedJson::value_t::number_unsigned:
            return v.get<long long>() != 0;
        case OrderedJson::value_t::number_float:
            return v.get<double>() != 0.0;
        case OrderedJson::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        default:
            return !v.empty();
    }
}

std::optional<std::string> parent_of(const std::string& key) {
    // SUB_STEPS pairs a step with the step it depends on; a key that is not listed has no parent.
    for (const auto& [sub, parent] : SUB_STEPS) {
        if (key == sub) return std::string(parent);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, bool>> steps_all_but(const std::string& off) {
    std::vector<std::pair<std::string, bool>> steps;
    // Every step is on except `off`; an empty `off` turns all of them on.
    for (const char* k : STEP_KEYS) steps.emplace_back(k, off != k);
    return steps;
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

std::vector<std::string> allowed_texts(const std::string& key) {
    // An empty list means the key is free text, checked only for being a string.
    std::vector<std::string> out;
    if (key == "quality") {
        for (const auto& q : QUALITY_OPTS()) out.push_back(q.key);
    } else if (key == "stem_model") {
        for (const auto& p : STEM_PRESET_NAMES()) out.push_back(p.key);
    } else if (key == "source") {
        out = {"deezer", "youtube"};
    } else if (key == "key_detector") {
        out = {"classic", "harmonic"};
    } else if (key == "key_notation") {
        out = {"camelot", "openkey"};
    } else if (key == "setid_recognizer") {
        out = {"shazam", "library"};
    }
    return out;
}

// 64 lower-case letters and digits: the only form such a key takes.
bool is_database_key(const std::string& v) {
    return v.size() == 64 && std::all_of(v.begin(), v.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

}  // namespace

const std::vector<Profile>& PROFILES() {
    // Order matters: the first profile gives the default steps, and profile matching returns the
    // first profile that fits.
    static const std::vector<Profile> profiles = {
        {"djready", "DJ-ready",
         "Master, tempo-lock, beatgrid + hotcues/loops in Mixxx and export to rekordbox / "
         "Traktor / Serato. Recommended.",
         steps_all_but("opt_stems")},
        {"stems", "DJ-ready + stems",
         "Everything in DJ-ready, plus stems (.stem.mp4 for Mixxx) and club edits. Slow: count "
         "on about 10 minutes per track.",
         steps_all_but("")},
    };
    return profiles;
}

const std::vector<QualityOpt>& QUALITY_OPTS() {
    static const std::vector<QualityOpt> opts = {
        {"mp3-320", "mp3 320 kbps (default)", "mp3", "320K"},
        {"mp3-256", "mp3 256 kbps (smaller)", "mp3", "256K"},
        {"mp3-192", "mp3 192 kbps (small)", "mp3", "192K"},
    };
    return opts;
}

const std::vector<StemPresetName>& STEM_PRESET_NAMES() {
    // The engine's preset table is the one list; the setting and the page read it from there.
    static const std::vector<StemPresetName> presets = [] {
        std::vector<StemPresetName> out;
        for (const auto& [key, label] : djcore::stems::stem_preset_labels())
            out.push_back({key, label});
        return out;
    }();
    return presets;
}

OrderedJson DEFAULTS() {
    // A fresh map on each call; its keys are the full list of settings, and its boolean values
    // mark which settings are switches.
    OrderedJson d = OrderedJson::object();
    d["source"] = "deezer";
    d["quality"] = "mp3-320";
    d["opt_cookies"] = false;
    d["opt_qc"] = true;
    d["opt_dedup"] = false;
    d["stem_model"] = DEFAULT_STEM_PRESET;
    d["opt_pioneer"] = false;
    d["base_dir"] = DEFAULT_BASE().string();
    d["lab_share"] = false;
    // The steps come from the first profile, so a fresh install matches that profile.
    for (const auto& [key, on] : PROFILES().front().steps) d[key] = on;
    // The passphrase of the stick's encrypted library database: every such database is
    // encrypted with this one key, as public write-ups of the format give it. A setting, so a
    // device generation with another key needs no new build.
    d["onelibrary_key"] = "r8gddnr4k847830ar6cqzbkk0el6qytmb3trbbx805jm74vez64i5o8fnrqryqls";
    // Hears past drums and bass, and corrects for detuned recordings (bench_tempo_key).
    d["key_detector"] = "harmonic";
    // How keys are named where the user reads them (the log); tags and names stay Camelot.
    d["key_notation"] = "camelot";
    // Who names the tracks of a mix: the online service, or the user's own indexed library.
    d["setid_recognizer"] = "shazam";
    return d;
}

OrderedJson profiles_json() {
    OrderedJson out = OrderedJson::array();
    for (const auto& p : PROFILES()) {
        OrderedJson steps = OrderedJson::object();
        for (const auto& [k, on] : p.steps) steps[k] = on;
        out.push_back({{"key", p.key}, {"label", p.label}, {"desc", p.desc}, {"steps", steps}});
    }
    return out;
}

OrderedJson quality_opts_json() {
    OrderedJson out = OrderedJson::array();
    for (const auto& q : QUALITY_OPTS()) {
        out.push_back({{"key", q.key}, {"label", q.label}, {"fmt", q.fmt}, {"bitrate", q.bitrate}});
    }
    return out;
}

OrderedJson step_keys_json() {
    OrderedJson out = OrderedJson::array();
    for (const char* k : STEP_KEYS) out.push_back(k);
    return out;
}

// ---------------------------------------------------------------------------------------------

Settings::Settings(fs::path path, fs::path legacy_path)
    : path_(std::move(path)), legacy_path_(std::move(legacy_path)), map_(DEFAULTS()) {
    // The map already holds the defaults, so load only overlays what the file provides.
    load();
}

Settings::Settings() : Settings(SETTINGS_PATH(), LEGACY_SUPPORT() / "settings.json") {}

std::optional<std::string> Settings::invalid_reason(const std::string& key,
                                                    const OrderedJson& value) {
    const OrderedJson defaults = DEFAULTS();
    if (!defaults.contains(key)) return fmt::format("\"{}\" is not a setting", key);
    // Switches must be real booleans here; update is the one caller that coerces them instead.
    if (defaults[key].is_boolean()) {
        if (!value.is_boolean()) return fmt::format("\"{}\" takes true or false", key);
        return std::nullopt;
    }
    // A folder or choice that is not text (a number, null) would send sets astray.
    if (!value.is_string()) return fmt::format("\"{}\" takes a text", key);
    // A relative folder would follow whatever the working folder happens to be.
    if (key == "base_dir" && !fs::path(value.get<std::string>()).is_absolute())
        return "\"base_dir\" must be a full folder path, like /home/you/Music/Sets";
    if (key == "onelibrary_key" && !is_database_key(value.get<std::string>()))
        return "\"onelibrary_key\" must be 64 lower-case letters and digits";
    const auto allowed = allowed_texts(key);
    if (!allowed.empty() && !contains(allowed, value.get<std::string>())) {
        std::string list;
        // Example: {"quality": "mp3-128"} gives "\"quality\" must be one of: mp3-320, mp3-256,
        // mp3-192".
        for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
        return fmt::format("\"{}\" must be one of: {}", key, list);
    }
    return std::nullopt;
}

void Settings::load() {
    std::error_code ec;
    // Migration runs only while the new file is missing.
    if (!fs::exists(path_, ec)) migrate_legacy();
    OrderedJson file;
    try {
        std::ifstream in(path_, std::ios::binary);
        // When there is no file, the defaults stay and no error is raised.
        if (!in) return;
        file = OrderedJson::parse(in);
    } catch (const std::exception&) {
        return;  // unreadable or not JSON: the defaults stay
    }
    if (!file.is_object()) return;
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : file.items()) {
        // Keys are taken one by one: a bad or unknown entry is skipped and its default stays,
        // while the other entries still apply.
        if (!invalid_reason(key, value)) map_[key] = value;
    }
}

void Settings::migrate_legacy() {
    OrderedJson legacy;
    try {
        std::ifstream in(legacy_path_, std::ios::binary);
        if (!in) return;
        legacy = OrderedJson::parse(in);
    } catch (const std::exception&) {
        return;
    }
    if (!legacy.is_object()) return;

    OrderedJson collected = OrderedJson::object();
    const OrderedJson defaults = DEFAULTS();
    for (const auto& [key, value] : defaults.items()) {
        // Only keys that are settings today and whose old values pass the current checks are
        // carried over.
        if (legacy.contains(key) && !invalid_reason(key, legacy[key])) collected[key] = legacy[key];
    }
    if (legacy.contains("quality_var")) {
        const auto& q = legacy["quality_var"];
        const std::string text = q.is_string() ? q.get<std::string>() : q.dump();
        for (const auto& opt : QUALITY_OPTS()) {
            // The bitrate without its trailing K, so "256K" gives "256". An old text containing
            // "256" picks mp3-256, and when several numbers match, the last option in the list
            // wins.
            const std::string number = opt.bitrate.substr(0, opt.bitrate.size() - 1);
            if (text.find(number) != std::string::npos) collected["quality"] = opt.key;
        }
    }
    if (legacy.contains("stem_model_var") && legacy["stem_model_var"].is_string()) {
        for (const auto& p : STEM_PRESET_NAMES()) {
            // The old file stored the preset's label, so it is matched back to its key.
            if (legacy["stem_model_var"].get<std::string>() == p.label)
                collected["stem_model"] = p.key;
        }
    }
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : collected.items()) map_[key] = value;
    // Saving here creates the new file, so the next start loads it and skips migration.
    save_locked();
}

OrderedJson Settings::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // An unknown key gives null, which flag reads as off and text reads as an empty string.
    return map_.contains(key) ? map_[key] : OrderedJson();
}

bool Settings::flag(const std::string& key) const {
    return truthy(get(key));
}

std::string Settings::text(const std::string& key) const {
    const OrderedJson v = get(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

OrderedJson Settings::all() const {
    std::lock_guard lock(mutex_);
    return map_;
}

void Settings::update(const OrderedJson& changes) {
    if (!changes.is_object()) return;
    const OrderedJson defaults = DEFAULTS();
    // Every change is checked before any is applied, so a refused update changes nothing.
    for (const auto& [key, value] : changes.items()) {
        // Switches and unknown keys are not checked here: switches are coerced below and unknown
        // keys are ignored.
        if (!defaults.contains(key) || defaults[key].is_boolean()) continue;
        if (auto why = invalid_reason(key, value)) throw InvalidSetting(*why);
    }
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : changes.items()) {
        if (!defaults.contains(key)) continue;
        // Example: "opt_qc": 0 is stored as false and "opt_qc": "yes" as true.
        map_[key] = defaults[key].is_boolean() ? OrderedJson(truthy(value)) : value;
    }
    save_locked();
}

void Settings::set_transient(const OrderedJson& changes) {
    if (!changes.is_object()) return;
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : changes.items()) {
        // Applied without saving, and invalid values are dropped silently instead of thrown; a
        // later save still writes them, since it writes the whole map.
        if (!invalid_reason(key, value)) map_[key] = value;
    }
}

std::string Settings::profile_locked() const {
    // A key missing from the map counts as off.
    auto on = [&](const std::string& key) { return map_.contains(key) && truthy(map_[key]); };
    for (const auto& p : PROFILES()) {
        const bool matches = std::all_of(p.steps.begin(), p.steps.end(), [&](const auto& step) {
            const auto parent = parent_of(step.first);
            if (parent && !on(*parent)) return true;  // a sub-step under an off parent is moot
            // Each switch must match the profile exactly, so djready needs every step other than
            // opt_stems on.
            return on(step.first) == step.second;
        });
        if (matches) return p.key;
    }
    // Any mix of switches that fits no profile.
    return "custom";
}

std::string Settings::profile() const {
    std::lock_guard lock(mutex_);
    return profile_locked();
}

std::string Settings::apply_profile(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (const auto& p : PROFILES()) {
        // An unknown key changes and saves nothing, and the current profile name is still
        // returned.
        if (p.key != key) continue;
        for (const auto& [step, on] : p.steps) map_[step] = on;
        save_locked();
        break;
    }
    // Recomputed rather than echoing the key, so the answer reflects what the switches now match.
    return profile_locked();
}

std::string Settings::profile_desc() const {
    std::lock_guard lock(mutex_);
    const std::string key = profile_locked();
    for (const auto& p : PROFILES()) {
        if (p.key == key) return p.desc;
    }
    // Counts the steps that are switched on, for the custom description.
    const auto n = std::count_if(STEP_KEYS.begin(), STEP_KEYS.end(), [&](const char* k) {
        return map_.contains(k) && truthy(map_[k]);
    });
    return fmt::format("Custom: {} of {} steps on — change them in Settings › Steps.", n,
                       STEP_KEYS.size());
}

std::pair<std::string, std::string> Settings::quality() const {
    const std::string key = text("quality");
    for (const auto& q : QUALITY_OPTS()) {
        if (q.key == key) return {q.fmt, q.bitrate};
    }
    // The fallback for a quality key that is not in the list.
    return {"mp3", "320K"};
}

std::optional<std::string> Settings::cookies() const {
    if (flag("opt_cookies")) return std::string("chrome");
    return std::nullopt;
}

djcore::beats::LoopMode Settings::loop_mode() const {
    // A missing opt_loop_types reads as off, which gives Best.
    return flag("opt_loop_types") ? djcore::beats::LoopMode::Types : djcore::beats::LoopMode::Best;
}

std::string Settings::stem_preset() const {
    return text("stem_model");
}

void Settings::save() const {
    std::lock_guard lock(mutex_);
    save_locked();
}

void Settings::save_locked() const {
    try {
        const std::string text =
            map_.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        djcore::write_file_atomic(path_, text, ".tmp");
    } catch (const std::exception&) {
        // The settings stay in memory; a read-only disk is not worth an interruption.
    }
}

}  // namespace korvel
