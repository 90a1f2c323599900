/*
 * Keeps grid analyses as JSON memos on disk, one file per location, so that a later run can reuse
 * an analysis instead of decoding the file again. Each memo is valid only while the file's size
 * and modification time match the ones stored with it. `analyze_remembering` reads a memo or
 * analyses the file and writes one, and `remembered_on_grid` reads only the on-grid part that a
 * cue run needs. `remember_analysis_of` keeps analyses in a process-wide map keyed by audio
 * identity, and `hand_over_analysis` later turns one of them into a memo for a location, so it
 * must run first for the same audio. Every write also deletes memo files older than `MAX_AGE`.
 */
#include "djcore/beatgrid/analysis_memo.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "djcore/beats/beats.hpp"
#include "djcore/common/atomic_file.hpp"
#include "djcore/common/file_state.hpp"
#include "djcore/gridan/analyzer.hpp"
#include "djcore/mixxxdb/grid_rows.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/tools/probes.hpp"

namespace djcore::beatgrid {

namespace fs = std::filesystem;
using gridan::Analysis;
using gridan::BpmRange;
using nlohmann::json;

namespace {

// Age, judged by last write time, past which `store_memo` deletes any file in the memo folder.
constexpr auto MAX_AGE = std::chrono::hours(24);

fs::path memo_dir() {
    return platform::folders().legacy_support / "grid-analyses";
}

// The file is named by 16 hex digits of the location's `std::hash`, so two locations with the same
// hash share one file; `current_memo` compares the stored "location" for that reason.
fs::path memo_file(const std::string& location) {
    return memo_dir() / fmt::format("{:016x}.json", std::hash<std::string>{}(location));
}

// A two-element array [size, mtime_ns], or null when `file_state` finds nothing; a null state
// never validates a memo and never gets one stored.
json state_json(const std::string& location) {
    const auto s = file_state(location);
    return s ? json{s->size, s->mtime_ns} : json();
}

// Doubles come back from the text exactly, so equal inputs mean equal results.
json analysis_json(const Analysis& a) {
    // Layout: "grid" appears only with a grid and holds [bpm, first_beat_sec, bar_confidence,
    // phrases], each phrase being [sec, strength, energy]. `analysis_from` reads these by
    // position, so the order must stay the same.
    json out = {{"duration_sec", a.duration_sec}, {"no_grid_reason", a.no_grid_reason}};
    if (a.grid) {
        json phrases = json::array();
        for (const auto& p : a.grid->phrases) phrases.push_back({p.sec, p.strength, p.energy});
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
        // The trailing `{}` arguments leave the grid's and each phrase's last member
        // default-initialised, because the memo does not store them.
        gridan::Grid grid{g.at(0), g.at(1), g.at(2), {}};
        for (const auto& p : g.at(3)) grid.phrases.push_back({p.at(0), p.at(1), p.at(2), {}});
        a.grid = std::move(grid);
    }
    return a;
}

// The file's memo when it was written for the file as it is now.
std::optional<json> current_memo(const std::string& location) {
    try {
        // A missing file, unparsable JSON or a missing key all end in nullopt through the catch,
        // so a broken memo only means analysing again.
        std::ifstream in(memo_file(location));
        if (!in) return std::nullopt;
        json memo = json::parse(in);
        const json state = state_json(location);
        // The stored location must match, which guards against hash collisions, and so must the
        // state; any change to the file's size or mtime makes the memo stale.
        if (state.is_null() || memo.at("location") != location || memo.at("state") != state)
            return std::nullopt;
        return memo;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool store_memo(const std::string& location, json memo) {
    try {
        fs::create_directories(memo_dir());
        std::error_code ec;
        const auto now = fs::file_time_type::clock::now();
        // The error_code overloads skip entries that cannot be read instead of aborting the write.
        // The pruning runs on every store, hand-overs included.
        for (const auto& entry : fs::directory_iterator(memo_dir(), ec)) {
            const auto written = entry.last_write_time(ec);
            if (!ec && now - written > MAX_AGE) fs::remove(entry.path(), ec);
        }
        write_file_atomic(memo_file(location), memo.dump());
        return true;
    } catch (const std::exception&) {
        // Only a shortcut: the next run analyses the track itself.
        return false;
    }
}

// Memos are reused only when this [low, high] pair compares equal as JSON numbers.
json range_json(const BpmRange& range) {
    return {range.low, range.high};
}

// Everything of a memo but the file it is for: the analysis for `range`, and its phrases on the
// grid as Mixxx will hold it at `rate`.
json memo_body(const Analysis& a, const gridan::Features& features, const BpmRange& range,
               double rate) {
    // "on_grid" holds the grid as Mixxx would store it, rounded through `grid_as_stored`, together
    // with an analysis redone on that grid from the same features. With it, `remembered_on_grid`
    // can serve a cue run without decoding the file.
    json body = {{"range", range_json(range)}, {"analysis", analysis_json(a)}};
    if (const auto stored =
            a.grid ? grid_as_stored(a.grid->bpm, a.grid->first_beat_sec, rate) : std::nullopt) {
        body["on_grid"] = {
            {"grid", {stored->bpm, stored->first_beat_sec}},
            {"analysis", analysis_json(gridan::analyze_on_grid(
                             features, a.duration_sec, stored->bpm, stored->first_beat_sec))}};
    }
    return body;
}

// Analyses made in this process from audio it already had, by the audio's identity (which a
// tag write of the engine keeps).
std::mutex& kept_mutex() {
    // Both statics are function-local, so they are built on first use; the map is touched only
    // while this mutex is held.
    static std::mutex m;
    return m;
}
// Nothing in this file erases entries, so they stay for the life of the process.
std::map<FileState, json>& kept() {
    static std::map<FileState, json> analyses;
    return analyses;
}

}  // namespace

// A memo made for a different range is not used, and the fresh result overwrites it. The state is
// read before and after decoding, and a mismatch (or a missing file) returns the analysis without
// storing it.
Analysis analyze_remembering(const std::string& location, const BpmRange& range, double rate) {
    const auto memo = current_memo(location);
    if (memo && memo->at("range") == range_json(range)) return analysis_from(memo->at("analysis"));

    const json state = state_json(location);
    gridan::Features features;
    const Analysis a = gridan::analyze_file(location, range, &features);
    if (state.is_null() || state != state_json(location)) return a;  // changed meanwhile
    json fresh = memo_body(a, features, range, rate);
    fresh["location"] = location;
    fresh["state"] = state;
    store_memo(location, std::move(fresh));
    return a;
}

// The negated comparisons also reject NaN. The first beat is `first_frame / rate`, for example
// frame 22050 at 44100 gives 0.5 s.
std::optional<StoredGrid> stored_grid(const mixxxdb::GridRow& row, double rate) {
    const auto g = beats::_decode_mixxx_beats(row.beats, row.beats_version, row.bpm);
    if (!g || !(g->bpm > 0) || !(rate > 0)) return std::nullopt;
    return StoredGrid{g->bpm, static_cast<double>(g->first_frame) / rate};
}

// Builds a constant-grid row from an empty one and decodes it again, so the result carries
// whatever rounding that row's encoding applies. The row's own sample rate is used when it is set,
// else `rate`.
std::optional<StoredGrid> grid_as_stored(double bpm, double first_beat_sec, double rate) {
    const auto row = mixxxdb::with_constant_grid({}, bpm, first_beat_sec, rate);
    return stored_grid(row, row.samplerate > 0 ? static_cast<double>(row.samplerate) : rate);
}

// The analysis is always returned but kept only when `file_state` succeeds. The memo's rate is the
// file's native rate, or 44100 when the probe fails. The lock covers only the map write, so
// several analyses can run at once.
Analysis remember_analysis_of(const fs::path& file, const std::vector<float>& samples,
                              const BpmRange& range) {
    const auto state = file_state(file);
    gridan::Features features;
    Analysis a = gridan::analyze_samples(samples, range, &features);
    if (!state) return a;
    const double rate = tools::_native_rate(file).value_or(44100);
    json body = memo_body(a, features, range, rate);
    std::lock_guard lock(kept_mutex());
    // Keyed by audio identity rather than the full state, so a later tag write still finds the
    // entry; a new analysis of the same audio replaces the old one.
    kept()[audio_identity(*state)] = std::move(body);
    return a;
}

// The state comes from `file` while `current_memo` later checks `location`, so both must name the
// same file. The map entry is copied under the lock, and the slow disk write happens after the
// lock is released.
bool hand_over_analysis(const std::string& location, const fs::path& file, const BpmRange& range) {
    const auto state = file_state(file);
    if (!state) return false;
    json memo;
    {
        std::lock_guard lock(kept_mutex());
        const auto found = kept().find(audio_identity(*state));
        if (found == kept().end() || found->second.at("range") != range_json(range)) return false;
        memo = found->second;
    }
    memo["location"] = location;
    // Same [size, mtime_ns] layout as `state_json`, so `current_memo` accepts this memo while the
    // file stays unchanged.
    memo["state"] = json{state->size, state->mtime_ns};
    return store_memo(location, std::move(memo));
}

// The grid must equal the stored "on_grid" grid exactly. Doubles survive the text unchanged, so a
// grid read back from Mixxx matches only when it is bit-identical to what `grid_as_stored`
// produced. Any missing key gives nothing.
std::optional<Analysis> remembered_on_grid(const std::string& location, double bpm,
                                           double first_beat_sec) {
    const auto memo = current_memo(location);
    try {
        if (!memo || !memo->contains("on_grid") ||
            memo->at("on_grid").at("grid") != json{bpm, first_beat_sec})
            return std::nullopt;
        return analysis_from(memo->at("on_grid").at("analysis"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace djcore::beatgrid
