#include "unit/beatcheck_session/session_fixture.hpp"

namespace korvel_test::beatcheck {

namespace fs = std::filesystem;

// tmpdir_ is set in the initialiser list, so TMPDIR already points at home/tmp before the body
// creates that folder, and it stays set for the fixture's whole life.
SessionTest::SessionTest()
    : set_dir(home() / "Music" / "Friday"), tmpdir_("TMPDIR", (home() / "tmp").string()) {
    fs::create_directories(home() / "tmp");
    fs::create_directories(set_dir);
    db().execute("INSERT INTO Playlists (name, position, hidden) VALUES ('Friday', 1, 0)");
    // playlist_ is read back by name because the id is assigned by the database.
    playlist_ = scalar("SELECT id FROM Playlists WHERE name = 'Friday'");
}

// Returns the location as text, which is the key the session's calls take; position_ counts up
// from 1, so tracks sit in the playlist in the order they were added.
std::string SessionTest::add_track(const std::string& name, double bpm, std::int64_t first_frame) {
    const fs::path p = set_dir / name;
    korvel_test::make_tone(p, 30.0);
    const auto id = add_row(p, djcore::beats::beatgrid_blob(bpm, first_frame), "BeatGrid-2.0", bpm,
                            std::int64_t{44100});
    db().execute("INSERT INTO PlaylistTracks (playlist_id, track_id, position) VALUES (?, ?, ?)",
                 {playlist_, id, ++position_});
    return p.string();
}

// Matches the location text exactly, so a path spelled another way finds no row.
std::int64_t SessionTest::id_of(const std::string& location) const {
    return scalar(
        "SELECT l.id FROM library l JOIN track_locations t ON t.id = l.location "
        "WHERE t.location = ?",
        {location});
}

korvel::BeatCheck::Deps SessionTest::deps(korvel::DriftSeam seam) {
    return {.emit = events.sink(),
            .play =
                [this](const fs::path& p) {
                    std::lock_guard lock(mutex_);
                    played_.push_back(p.string());
                    return player_present.load();
                },
            .stop_playing = [] {},
            .log =
                [this](const std::string& line) {
                    std::lock_guard lock(mutex_);
                    log_.push_back(line);
                },
            .loop_mode = [] { return djcore::beats::LoopMode::Types; },
            .drift = std::move(seam)};
}

std::vector<std::string> SessionTest::session_log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> SessionTest::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

}  // namespace korvel_test::beatcheck
