#include "grid/analysis_memo.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/file_state.hpp"
#include "djcore/platform/platform.hpp"

namespace korvel_grid {

namespace fs = std::filesystem;
using djcore::gridan::Analysis;
using nlohmann::json;

namespace {

constexpr auto MAX_AGE = std::chrono::hours(24);

fs::path memo_dir() {
    return djcore::platform::folders().legacy_support / "grid-analyses";
}

fs::path memo_file(const std::string& location) {
    return memo_dir() / fmt::format("{:016x}.json", std::hash<std::string>{}(location));
}

json state_json(const djcore::FileState& s) {
    return {s.size, s.mtime_ns};
}

void drop_old_entries() {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(memo_dir(), ec)) {
        const auto age = now - entry.last_write_time(ec);
        if (!ec && age > MAX_AGE) fs::remove(entry.path(), ec);
    }
}

}  // namespace

void remember_analysis(const std::string& location, double bpm, double first_beat_sec,
                       const Analysis& a) {
    const auto state = djcore::file_state(location);
    if (!state || !a.grid) return;
    json phrases = json::array();
    for (const auto& p : a.grid->phrases) phrases.push_back({p.sec, p.strength, p.energy});
    const json memo = {{"location", location},
                       {"state", state_json(*state)},
                       {"grid", {bpm, first_beat_sec}},
                       {"duration_sec", a.duration_sec},
                       {"grid_bpm", a.grid->bpm},
                       {"first_beat_sec", a.grid->first_beat_sec},
                       {"bar_confidence", a.grid->bar_confidence},
                       {"phrases", phrases}};
    try {
        fs::create_directories(memo_dir());
        drop_old_entries();
        djcore::write_file_atomic(memo_file(location), memo.dump());
    } catch (const std::exception&) {
        // Only a shortcut: the cue run analyses the track itself.
    }
}

std::optional<Analysis> remembered_analysis(const std::string& location, double bpm,
                                            double first_beat_sec) {
    try {
        std::ifstream in(memo_file(location));
        if (!in) return std::nullopt;
        const json memo = json::parse(in);
        const auto state = djcore::file_state(location);
        // Doubles come back from the text exactly, so equal inputs mean the same phrases.
        if (!state || memo.at("location") != location || memo.at("state") != state_json(*state) ||
            memo.at("grid") != json{bpm, first_beat_sec})
            return std::nullopt;
        djcore::gridan::Grid grid;
        grid.bpm = memo.at("grid_bpm");
        grid.first_beat_sec = memo.at("first_beat_sec");
        grid.bar_confidence = memo.at("bar_confidence");
        for (const auto& p : memo.at("phrases"))
            grid.phrases.push_back({p.at(0), p.at(1), p.at(2), std::nullopt});
        Analysis a;
        a.duration_sec = memo.at("duration_sec");
        a.grid = std::move(grid);
        return a;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace korvel_grid
