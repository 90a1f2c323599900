/*
 * Reads Mixxx library rows back into ExportTrack records, for every track of a named playlist or
 * for the single row at a location. Both readers share SELECT_RECORD and record_of. record_of
 * turns a row into a record and then queries the cues table through read_marks once per track, so
 * the caller's connection is used throughout. All positions leave in seconds, derived from the
 * track's sample rate.
 */
#include "djcore/mixxxdb/export_records.hpp"

#include <filesystem>

#include "djcore/beats/beats.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/library.hpp"

namespace djcore::mixxxdb {

using namespace sqlite;

namespace {

std::vector<MarkRecord> read_marks(Connection& db, std::int64_t track_id, std::int64_t rate) {
    std::vector<MarkRecord> marks;
    // Only hot cues and loops are read, ordered by position with the row id breaking ties.
    for (const auto& c :
         db.query("SELECT type, position, length, hotcue, color, label FROM cues "
                  "WHERE track_id = ? AND type IN (?, ?) ORDER BY position, id",
                  {track_id, std::int64_t{beats::CUE_HOTCUE}, std::int64_t{beats::CUE_LOOP}})) {
        // Positions are stored in stereo samples, so they are halved to frames and then divided by
        // the rate: 882000 at 44100 Hz gives 10 s. A missing position counts as 0, and negative
        // positions are dropped.
        const double start =
            as_double(c["position"]).value_or(0.0) / 2.0 / static_cast<double>(rate);
        if (start < 0) continue;
        MarkRecord m;
        m.loop = as_int(c["type"]) == beats::CUE_LOOP;
        m.start = start;
        const double length = as_double(c["length"]).value_or(0.0);
        // A zero or missing length leaves the mark without an end.
        if (length > 0) m.end = start + length / 2.0 / static_cast<double>(rate);
        m.hotcue = as_int(c["hotcue"]).value_or(-1);
        m.color = as_int(c["color"]).value_or(0);
        m.label = as_text(c["label"]).value_or("");
        marks.push_back(std::move(m));
    }
    return marks;
}

constexpr const char* SELECT_RECORD =
    "SELECT l.id, t.location, l.artist, l.title, l.bpm, l.samplerate, l.duration, l.key, "
    "l.beats, l.beats_version FROM library l JOIN track_locations t ON t.id = l.location ";

ExportTrack record_of(Connection& db, const Row& r) {
    ExportTrack t;
    t.location = as_text(r["location"]).value_or("");
    t.artist = as_text(r["artist"]).value_or("");
    t.title = as_text(r["title"]).value_or("");
    // An empty title falls back to the file's stem, so "/music/Intro.mp3" gives "Intro".
    if (t.title.empty()) t.title = std::filesystem::path(t.location).stem().string();
    const auto lib_bpm = as_double(r["bpm"]);
    const auto rate = as_int(r["samplerate"]).value_or(0);
    // A missing or non-positive rate becomes 44100, so the divisions here and in read_marks never
    // divide by zero.
    t.samplerate = rate > 0 ? rate : 44100;
    t.duration = as_double(r["duration"]).value_or(0.0);
    t.key = as_text(r["key"]).value_or("");
    const auto grid = beats::_decode_mixxx_beats(as_blob(r["beats"]),
                                                 as_text(r["beats_version"]).value_or(""), lib_bpm);
    // When the blob decodes, its tempo wins over the library column and the first beat is set.
    // Otherwise only the column's tempo is kept and first_beat_sec stays empty.
    if (grid) {
        t.bpm = grid->bpm;
        t.first_beat_sec =
            static_cast<double>(grid->first_frame) / static_cast<double>(t.samplerate);
    } else {
        t.bpm = lib_bpm.value_or(0.0);
    }
    t.marks = read_marks(db, *as_int(r["id"]), t.samplerate);
    return t;
}

}  // namespace

std::vector<ExportTrack> read_playlist_records(Connection& db, const std::string& name) {
    std::vector<ExportTrack> tracks;
    // The join matches on the playlist name alone, so hidden playlists count too, and same-named
    // playlists are merged in position order.
    for (const auto& r :
         db.query(std::string(SELECT_RECORD) + "JOIN PlaylistTracks pt ON pt.track_id = l.id "
                                               "JOIN Playlists p ON p.id = pt.playlist_id "
                                               "WHERE p.name = ? ORDER BY pt.position, pt.id",
                  {name})) {
        tracks.push_back(record_of(db, r));
    }
    return tracks;
}

std::optional<ExportTrack> read_track_record(Connection& db, const std::string& location) {
    const auto id = track_id_at(db, location);
    if (!id) return std::nullopt;
    const auto row = db.query_one(std::string(SELECT_RECORD) + "WHERE l.id = ?", {*id});
    if (!row) return std::nullopt;
    return record_of(db, *row);
}

std::vector<ExportTrack> _read_set_for_export(const std::string& name, const LogFn& log) {
    if (!mixxx_db_exists()) {
        log("Export skipped: Mixxx database not found.");
        return {};
    }
    return with_mixxx_read([&](Connection& db) { return read_playlist_records(db, name); });
}

}  // namespace djcore::mixxxdb
