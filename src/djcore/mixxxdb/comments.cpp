/*
 * Writes a marked comment block into a track's Mixxx library row, and for samples into the file's
 * tags first. set_mixxx_comment merges the block into the row's existing comment in one write
 * transaction. write_sample_metadata writes the tags and then calls it, turning a database
 * exception into a log line.
 */
#include "djcore/mixxxdb/comments.hpp"

#include <fmt/format.h>

#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/library.hpp"
#include "djcore/tags/comments.hpp"

namespace djcore::mixxxdb {

bool set_mixxx_comment(const std::filesystem::path& location, std::string_view block,
                       const std::optional<std::string>& grouping, const LogFn& log,
                       std::span<const std::string_view> markers) {
    if (!mixxx_db_exists()) return false;
    const bool updated = with_mixxx_write([&](sqlite::Connection& db) {
        // With no row for the path the body returns false, and the transaction commits with
        // nothing changed.
        const auto id = track_id_at(db, location_text(location));
        if (!id) return false;
        const auto row = db.query_one("SELECT comment FROM library WHERE id = ?", {*id});
        // A missing or null comment merges as the empty string.
        const std::string old = row ? sqlite::as_text((*row)[0]).value_or("") : "";
        const std::string merged = tags::_merge_comment(old, block, markers);
        db.execute("UPDATE library SET comment = ? WHERE id = ?", {merged, *id});
        if (grouping) db.execute("UPDATE library SET grouping = ? WHERE id = ?", {*grouping, *id});
        return true;
    });
    // The write is not refused while Mixxx runs; only a note is logged after it succeeds.
    if (updated && _mixxx_running()) {
        log("NOTE: Mixxx is running — the comment appears only after a restart (and may be "
            "overwritten on quit).");
    }
    return updated;
}

void write_sample_metadata(const std::filesystem::path& path, std::string_view block,
                           const std::optional<std::string>& grouping, const LogFn& log) {
    tags::tag_sample_metadata(path, block, log);
    try {
        set_mixxx_comment(path, block, grouping, log);
    } catch (const std::exception& e) {
        log(fmt::format("  skipping Mixxx comment ({}): {}", path.filename().string(), e.what()));
    }
}

}  // namespace djcore::mixxxdb
