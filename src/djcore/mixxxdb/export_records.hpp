#pragma once
// A Mixxx playlist read back for the exports and the beat check: one record per track with
// tempo, first beat and its hot cues and loops, all positions in seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/sqlite/sqlite.hpp"

namespace djcore::mixxxdb {

struct MarkRecord {
    bool loop = false;
    double start = 0.0;
    std::optional<double> end;
    std::int64_t hotcue = -1;
    std::int64_t color = 0;
    std::string label;
    bool operator==(const MarkRecord&) const = default;
};

struct ExportTrack {
    std::string location;
    std::string artist;
    std::string title;
    double bpm = 0.0;
    std::int64_t samplerate = 44100;
    double duration = 0.0;
    std::string key;
    std::optional<double> first_beat_sec;
    std::vector<MarkRecord> marks;
};

// The tracks of the playlist(s) of exactly that name, in playlist order; a logged nothing
// when there is no database.
std::vector<ExportTrack> _read_set_for_export(const std::string& name, const LogFn& log);

// The same records inside the caller's connection: a playlist's, or the one row stored at
// exactly this location (nothing when there is none).
std::vector<ExportTrack> read_playlist_records(sqlite::Connection& db, const std::string& name);
std::optional<ExportTrack> read_track_record(sqlite::Connection& db, const std::string& location);

}  // namespace djcore::mixxxdb
