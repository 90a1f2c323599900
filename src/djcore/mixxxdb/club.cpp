/*
 * Builds a Mixxx playlist of club edits from a set playlist. Inside one write transaction,
 * add_club_to_mixxx walks the set entries in position order and finds each entry's club file. It
 * makes sure that file has a library row, seeds grid and cues when the row has none, and copies
 * the stem's metadata onto it. It then replaces the club playlist with the gathered ids.
 * club_playlist_name gives the club playlist a name distinct from the set name.
 */
#include "djcore/mixxxdb/club.hpp"

#include <fmt/format.h>

#include <vector>

#include "djcore/common/quiet_fs.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/mixxxdb/stems.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;
using namespace sqlite;

namespace {

constexpr std::string_view CLUB_SUFFIX = " club";

}  // namespace

// First try: the set name plus " club", made safe and cut to PLAYLIST_NAME_MAX. It is used only
// when the suffix survived the cut and the result differs from the set name.
std::string club_playlist_name(const std::string& set_playlist) {
    const std::string plain =
        ucut(tools::_safe(set_playlist + std::string(CLUB_SUFFIX)), PLAYLIST_NAME_MAX);
    if (plain.ends_with(CLUB_SUFFIX) && plain != set_playlist) return plain;
    // Too long for the suffix: cut the set name so that " club" fits. A set name that itself
    // ends in " club" at full length would come out equal, so it loses one more character.
    const int room = PLAYLIST_NAME_MAX - static_cast<int>(CLUB_SUFFIX.size());
    // Shortens from room down one character at a time and returns the first result that differs
    // from the set name.
    for (int keep = room; keep > 0; --keep) {
        const std::string name = utrim(ucut(set_playlist, keep)) + std::string(CLUB_SUFFIX);
        if (name != set_playlist) return name;
    }
    // Reached only when every length down to 1 matched the set name; the bare "club" is used then.
    return std::string(CLUB_SUFFIX.substr(1));
}

// With no stem row nothing changes. The club row's cover-art fields are cleared, and a stem with
// no title gives the title " (club)".
void _copy_club_meta(Connection& db, std::int64_t stem_id, std::int64_t club_id) {
    const auto stem = db.query_one(
        "SELECT artist, album, key, key_id, color, title FROM library WHERE id = ?", {stem_id});
    if (!stem) return;
    db.execute(
        "UPDATE library SET artist = ?, album = ?, key = ?, key_id = ?, color = ?, title = ?, "
        "coverart_source = 0, coverart_type = 0, coverart_hash = 0, coverart_location = '' "
        "WHERE id = ?",
        {(*stem)["artist"], (*stem)["album"], (*stem)["key"], (*stem)["key_id"], (*stem)["color"],
         as_text((*stem)["title"]).value_or("") + " (club)", club_id});
}

std::int64_t add_club_to_mixxx(const std::optional<fs::path>& set_dir,
                               const std::optional<std::string>& set_name, const LogFn& log) {
    // Both refusals return 0 without opening the database.
    if (!mixxx_db_exists()) {
        log("Mixxx library not found — club playlist skipped.");
        return 0;
    }
    if (_mixxx_running()) {
        log("Mixxx is still running — close Mixxx first and try again.");
        return 0;
    }
    const std::string set_pl = set_playlist_name(set_dir, set_name);
    const std::string club_pl = club_playlist_name(set_pl);
    const auto count = with_mixxx_write([&](Connection& db) -> std::optional<std::int64_t> {
        // Without a visible set playlist the body gives nullopt, reported below as not found; the
        // transaction still commits with nothing written.
        const auto pid = visible_playlist_id(db, set_pl);
        if (!pid) return std::nullopt;
        std::vector<std::int64_t> taken;
        for (const auto& e : db.query("SELECT pt.track_id, t.location FROM PlaylistTracks pt "
                                      "LEFT JOIN library l ON l.id = pt.track_id "
                                      "LEFT JOIN track_locations t ON t.id = l.location "
                                      "WHERE pt.playlist_id = ? ORDER BY pt.position, pt.id",
                                      {*pid})) {
            const auto loc = as_text(e["location"]);
            // An entry whose library or location row is missing comes out of the LEFT JOINs with a
            // null location and is skipped.
            if (!loc) continue;
            const auto entry_id = *as_int(e["track_id"]);
            const fs::path entry(*loc);
            // An entry that is already a club edit is kept as it stands.
            if (loc->ends_with(CLUB_STEM_END)) {
                taken.push_back(entry_id);
                continue;
            }
            std::optional<fs::path> club;
            // The club file is looked for in the set folder first, then where _club_file_for
            // points without a folder.
            if (set_dir) {
                const auto in_set = tags::_club_file_for(entry, fs::absolute(*set_dir));
                if (djcore::is_file_quietly(in_set)) club = in_set;
            }
            if (!club && djcore::is_file_quietly(tags::_club_file_for(entry)))
                club = tags::_club_file_for(entry);
            if (!club) {
                log(fmt::format("  no club edit: {}", entry.filename().string()));
                continue;
            }
            const auto club_id = _ensure_library_track(db, *club);
            // A club edit's grid and cues may be edited on their own; a rebuild only seeds a
            // row that has none yet.
            const auto grid = db.query_one("SELECT beats FROM library WHERE id = ?", {club_id});
            // A row that already has beats keeps its own grid and cues; only its metadata is
            // refreshed.
            if (grid && is_null((*grid)[0])) _copy_grid_and_cues(db, entry_id, club_id, *club);
            _copy_club_meta(db, entry_id, club_id);
            taken.push_back(club_id);
        }
        replace_playlist(db, club_pl, taken);
        return static_cast<std::int64_t>(taken.size());
    });
    if (!count) {
        log(fmt::format("Set playlist '{}' not found — club playlist skipped.", set_pl));
        return 0;
    }
    log(fmt::format("Mixxx-playlist '{}' aangemaakt ({} club-tracks).", club_pl, *count));
    return *count;
}

}  // namespace djcore::mixxxdb
