#pragma once
// The library rows the grid analyzer reads and writes: selecting them by playlist or by
// location, storing a constant grid, and replacing a track's hot cues and loops. Each call
// works in the caller's transaction.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/sqlite/sqlite.hpp"

namespace djcore::mixxxdb {

struct GridRow {
    std::int64_t id = 0;
    std::string location;
    bool locked = false;
    std::optional<sqlite::Blob> beats;
    std::string beats_version;
    std::optional<double> bpm;
    std::int64_t samplerate = 0;  // 0 when Mixxx has not stored one
};

// The visible playlist's tracks in order; nothing when there is no such playlist.
std::optional<std::vector<GridRow>> playlist_grid_rows(sqlite::Connection& db,
                                                       const std::string& name);

// The row stored at exactly this location; else every visible row whose location contains
// the text literally (no wildcards), in location order.
std::vector<GridRow> query_grid_rows(sqlite::Connection& db, const std::string& text);

// The grid columns store_constant_grid writes, as a reader of `row` then finds them.
GridRow with_constant_grid(GridRow row, double bpm, double first_beat_sec, double rate);

// A canonical constant grid with its "1" at `first_beat_sec`: blob, version, tempo to four
// decimals, the file's sample rate, the lock on and the header to be read again by Mixxx.
void store_constant_grid(sqlite::Connection& db, std::int64_t id, double bpm, double first_beat_sec,
                         double rate);

struct CueRow {
    int type = 0;               // CUE_HOTCUE or CUE_LOOP
    std::int64_t position = 0;  // stereo samples
    std::int64_t length = 0;    // stereo samples, 0 for a hot cue
    int hotcue = -1;            // slot
    std::string label;
    std::int64_t color = 0;  // 0xRRGGBB
};

// Drops the track's hot cues and loops (other cue types stay) and inserts `cues`.
void replace_hot_cues_and_loops(sqlite::Connection& db, std::int64_t id,
                                const std::vector<CueRow>& cues);

}  // namespace djcore::mixxxdb
