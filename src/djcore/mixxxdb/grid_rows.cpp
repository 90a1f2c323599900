/*
 * Reads and writes the library columns behind a beat grid. SELECT_ROW and grid_row work as one
 * unit: rows are fetched with a caller-supplied tail of joins, filters and order, then mapped by
 * column position into GridRow values. Constant grids are built once as a GridRow by
 * with_constant_grid, and store_constant_grid writes exactly those values.
 */
#include "djcore/mixxxdb/grid_rows.hpp"

#include <algorithm>

#include "djcore/beats/beats.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/mixxxdb/library.hpp"

namespace djcore::mixxxdb {

using namespace sqlite;

namespace {

// grid_row reads these columns by index, so any change to their order must be matched there.
// COALESCE makes a null lock or rate read as 0.
constexpr const char* SELECT_ROW =
    "SELECT l.id, t.location, COALESCE(l.bpm_lock, 0), l.beats, l.beats_version, l.bpm, "
    "COALESCE(l.samplerate, 0) FROM library l JOIN track_locations t ON t.id = l.location ";

GridRow grid_row(const Row& r) {
    GridRow g;
    g.id = *as_int(r[0]);
    g.location = as_text(r[1]).value_or("");
    g.locked = as_int(r[2]).value_or(0) != 0;
    g.beats = as_blob(r[3]);
    g.beats_version = as_text(r[4]).value_or("");
    g.bpm = as_double(r[5]);
    g.samplerate = as_int(r[6]).value_or(0);
    return g;
}

std::vector<GridRow> grid_rows(Connection& db, const std::string& where, const Params& params) {
    std::vector<GridRow> out;
    for (const auto& r : db.query(std::string(SELECT_ROW) + where, params)) {
        out.push_back(grid_row(r));
    }
    return out;
}

}  // namespace

std::optional<std::vector<GridRow>> playlist_grid_rows(Connection& db, const std::string& name) {
    const auto pid = visible_playlist_id(db, name);
    // An empty result marks a missing or hidden playlist, while an existing empty playlist gives
    // an empty vector.
    if (!pid) return std::nullopt;
    return grid_rows(db,
                     "JOIN PlaylistTracks pt ON pt.track_id = l.id WHERE pt.playlist_id = ? "
                     "ORDER BY pt.position, pt.id",
                     {*pid});
}

std::vector<GridRow> query_grid_rows(Connection& db, const std::string& text) {
    // A set copied under another root holds this path as a substring: the exact row wins.
    if (const auto id = track_id_at(db, text)) return grid_rows(db, "WHERE l.id = ?", {*id});
    // instr matches the text as a plain substring and skips rows marked deleted. The exact lookup
    // above can still return a deleted row when it is the best one at that location.
    return grid_rows(db,
                     "WHERE instr(t.location, ?) > 0 AND COALESCE(l.mixxx_deleted, 0) = 0 "
                     "ORDER BY t.location, l.id",
                     {text});
}

GridRow with_constant_grid(GridRow row, double bpm, double first_beat_sec, double rate) {
    // The '1' becomes a frame count, so 0.5 s at 44100 Hz gives 22050. A negative first beat is
    // clamped to frame 0.
    const auto frame = std::max<std::int64_t>(0, round_half_even_int(first_beat_sec * rate));
    row.beats = beats::beatgrid_blob(bpm, frame);
    row.beats_version = beats::BEATGRID_VERSION;
    row.bpm = round_half_even(bpm, 4);
    // A fractional rate is truncated toward zero when stored as an integer.
    row.samplerate = static_cast<std::int64_t>(rate);
    row.locked = true;
    return row;
}

void store_constant_grid(Connection& db, std::int64_t id, double bpm, double first_beat_sec,
                         double rate) {
    const GridRow g = with_constant_grid({}, bpm, first_beat_sec, rate);
    // beats and bpm can be dereferenced because with_constant_grid always fills them.
    db.execute(
        "UPDATE library SET beats = ?, beats_version = ?, bpm = ?, samplerate = ?, bpm_lock = 1, "
        "header_parsed = 0 WHERE id = ?",
        {*g.beats, g.beats_version, *g.bpm, g.samplerate, id});
}

void replace_hot_cues_and_loops(Connection& db, std::int64_t id, const std::vector<CueRow>& cues) {
    // Deleting first means slots absent from `cues` disappear, and an empty vector just removes
    // all hot cues and loops. Inserts follow the vector's order.
    db.execute("DELETE FROM cues WHERE track_id = ? AND type IN (?, ?)",
               {id, std::int64_t{beats::CUE_HOTCUE}, std::int64_t{beats::CUE_LOOP}});
    for (const CueRow& c : cues) {
        db.execute(
            "INSERT INTO cues (track_id, type, position, length, hotcue, label, color) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {id, std::int64_t{c.type}, c.position, c.length, std::int64_t{c.hotcue}, c.label,
             c.color});
    }
}

}  // namespace djcore::mixxxdb
