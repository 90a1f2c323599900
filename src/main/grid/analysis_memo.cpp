/*
 * Keeps a disk cache of grid analyses, one JSON file per file location, named by the hash of that
 * location and kept in a "grid-analyses" folder. An entry holds the location, the file's size and
 * mtime, the BPM range, the analysis, and optionally the analysis on the grid as Mixxx stores it.
 * analyze_remembering reuses an entry whose state and range match, and otherwise analyses the file
 * and writes a new entry. remembered_on_grid answers only for the exact stored grid. Any read or
 * write failure counts as "no memo".
 */
#include "grid/analysis_memo.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/file_state.hpp"
#include "djcore/gridan/analyzer.hpp"
#include "djcore/platform/platform.hpp"
#include "grid/track_grid.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using djcore::gridan::Analysis;
using djcore::gridan::BpmRange;
using nlohmann::json;

namespace {

// On each write, entries of every location are removed once their last write is more than 24 hours
// old.
constexpr auto MAX_AGE = std::chrono::hours(24);

fs::path memo_dir() {
    return djcore::platform::folders().legacy_support / "grid-analyses";
}

fs::path memo_file(const std::string& location) {
    // Locations with the same hash share one file; current_memo checks the stored location, so a
    // collision only overwrites an entry and never serves another file's analysis.
    return memo_dir() / fmt::format("{:016x}.json", std::hash<std::string>{}(location));
}

json state_json(const std::string& location) {
    const auto s = djcore::file_state(location);
    // The state is [size, mtime_ns], or null when file_state fails. A null state means nothing is
    // read or stored for that file.
    return s ? json{s->size, s->mtime_ns} : json();
}

// Doubles come back from the text exactly, so equal inputs mean equal results.
json analysis_json(const Analysis& a) {
    json out = {{"duration_sec", a.duration_sec}, {"no_grid_reason", a.no_grid_reason}};
    if (a.grid) {
        json phrases = json::array();
        for (const auto& p : a.grid->phrases) phrases.push_back({p.sec, p.strength, p.energy});
        // The grid is stored as the positional array [bpm, first_beat_sec, bar_confidence,
        // phrases], with each phrase as [sec, strength, energy]; analysis_from reads these same
        // positions, so the two must change together.
        out["grid"] = {a.grid->bpm, a.grid->first_beat_sec, a.grid->bar_confidence, phrases};
    }
    return out;
}

Analysis analysis_from(const json& j) {
    Analysis a;
    a.duration_sec = j.at("duration_sec");
    a.no_grid_reason = j.at("no_grid_reason");
    if (j.contains("grid")) {
        const json& g = j.at("grid");
        // Members past the listed ones come back value-initialised, since analysis_json stores
        // only these.
        djcore::gridan::Grid grid{g.at(0), g.at(1), g.at(2), {}};
        for (const auto& p : g.at(3)) grid.phrases.push_back({p.at(0), p.at(1), p.at(2), {}});
        a.grid = std::move(grid);
    }
    return a;
}

// The file's memo when it was written for the file as it is now.
std::optional<json> current_memo(const std::string& location) {
    try {
        std::ifstream in(memo_file(location));
        if (!in) return std::nullopt;
        json memo = json::parse(in);
        const json state = state_json(location);
        // An entry is rejected when the file's state cannot be read or differs from the one
        // recorded, for example after the file was re-saved.
        if (state.is_null() || memo.at("location") != location || memo.at("state") != state)
            return std::nullopt;
        return memo;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void store_memo(const std::string& location, json memo) {
    try {
        fs::create_directories(memo_dir());
        std::error_code ec;
        const auto now = fs::file_time_type::clock::now();
        // The whole folder is swept by write time, not only this location's entry.
        for (const auto& entry : fs::directory_iterator(memo_dir(), ec)) {
            const auto written = entry.last_write_time(ec);
            if (!ec && now - written > MAX_AGE) fs::remove(entry.path(), ec);
        }
        djcore::write_file_atomic(memo_file(location), memo.dump());
    } catch (const std::exception&) {
        // Only a shortcut: the next run analyses the track itself.
    }
}

}  // namespace

Analysis analyze_remembering(const std::string& location, const BpmRange& range, double rate) {
    const json range_json = {range.low, range.high};
    const auto memo = current_memo(location);
    // The range must match exactly; an entry from another range leads to a fresh analysis, which
    // then replaces it.
    if (memo && memo->at("range") == range_json) return analysis_from(memo->at("analysis"));

    // The state is taken before the analysis and compared after it. A file changed in between gets
    // its result returned, but nothing is stored.
    const json state = state_json(location);
    djcore::gridan::Features features;
    // Features are collected here so analyze_on_grid below can reuse them without decoding the
    // file again.
    const Analysis a = djcore::gridan::analyze_file(location, range, &features);
    if (state.is_null() || state != state_json(location)) return a;  // changed meanwhile
    json fresh = {{"location", location},
                  {"state", state},
                  {"range", range_json},
                  {"analysis", analysis_json(a)}};
    if (const auto stored =
            a.grid ? grid_as_stored(a.grid->bpm, a.grid->first_beat_sec, rate) : std::nullopt) {
        fresh["on_grid"] = {
            {"grid", {stored->bpm, stored->first_beat_sec}},
            {"analysis", analysis_json(djcore::gridan::analyze_on_grid(
                             features, a.duration_sec, stored->bpm, stored->first_beat_sec))}};
    }
    store_memo(location, std::move(fresh));
    return a;
}

std::optional<Analysis> remembered_on_grid(const std::string& location, double bpm,
                                           double first_beat_sec) {
    const auto memo = current_memo(location);
    try {
        // The grid must equal the remembered one exactly, number for number, because it is
        // compared as a JSON array of the two doubles.
        if (!memo || !memo->contains("on_grid") ||
            memo->at("on_grid").at("grid") != json{bpm, first_beat_sec})
            return std::nullopt;
        return analysis_from(memo->at("on_grid").at("analysis"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace korvel_grid
