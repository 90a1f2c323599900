/*
 * Rewrites one track's beat grid in Mixxx's library: a constant grid, a lock reset, a shift of the
 * '1' by beats, and a tempo change by powers of two. A read-only tempo lookup sits alongside. Each
 * edit first passes grid_edit_start, which refuses while Mixxx runs and backs the database up,
 * then does all its reads and updates inside one with_mixxx_write call. Shifts and rescales decode
 * the row through load_grid and repeat the update on every variant row whose blob equalled the old
 * one.
 */
#include "djcore/mixxxdb/grid_edits.hpp"

#include <fmt/format.h>
#include <cmath>

#include "djcore/beats/beats.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/mixxxdb/club.hpp"
#include "djcore/mixxxdb/connection.hpp"
#include "djcore/mixxxdb/grid_rows.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tools/probes.hpp"

namespace djcore::mixxxdb {

namespace fs = std::filesystem;
using namespace sqlite;

namespace {

constexpr double GRID_TIMEOUT_S = 30.0;
constexpr std::string_view STEM_END = ".stem.mp4";

// Checks shared by every grid edit; false when the database is missing.
bool grid_edit_start(const LogFn& log) {
    // The running check comes before the backup, so no backup is made while Mixxx is open.
    if (_mixxx_running()) {
        throw MixxxError("Close Mixxx first — the grid cannot be written while Mixxx is running.");
    }
    if (!mixxx_db_exists()) return false;
    _backup_mixxx_db(log);
    return true;
}

std::optional<Row> grid_row(Connection& db, const std::string& location) {
    // Picks one row even when several library rows share the location: rows not marked deleted, or
    // with a null flag, come first, then the lowest id.
    return db.query_one(
        "SELECT l.id, l.beats, l.beats_version, l.bpm, l.samplerate FROM library l "
        "JOIN track_locations t ON t.id = l.location WHERE t.location = ? "
        "ORDER BY COALESCE(l.mixxx_deleted, 0), l.id LIMIT 1",
        {location});
}

double sample_rate_of(const Row& row, const fs::path& path) {
    // A zero or missing stored rate falls back to probing the audio file; only when that also
    // fails is 44100 assumed.
    if (const auto r = as_int(row["samplerate"]); r && *r > 0) return static_cast<double>(*r);
    if (const auto probed = tools::_probe_sr(path); probed && *probed > 0) return *probed;
    return 44100.0;
}

// A grid to edit: its row, blob and tempo; refuses rows without a grid or a tempo.
struct Grid {
    std::int64_t id;
    Blob blob;
    std::string version;
    double bpm;
    double rate;
};

// A missing row or an empty blob throws before the row is dereferenced. The tempo is the decoded
// grid's, else the row's bpm column. A zero from both throws with the caller's message, so a
// returned Grid always has a nonzero bpm.
Grid load_grid(Connection& db, const fs::path& path, std::string_view unknown_bpm_error) {
    const auto row = grid_row(db, path.string());
    const auto blob = row ? as_blob((*row)["beats"]) : std::nullopt;
    if (!blob || blob->empty()) throw MixxxError("No beatgrid for this track in Mixxx.");
    Grid g{*as_int((*row)["id"]), *blob, as_text((*row)["beats_version"]).value_or(""), 0.0,
           sample_rate_of(*row, path)};
    const auto row_bpm = as_double((*row)["bpm"]);
    const auto decoded = beats::_decode_mixxx_beats(g.blob, g.version, row_bpm);
    g.bpm = decoded ? decoded->bpm : row_bpm.value_or(0.0);
    if (g.bpm == 0.0) throw MixxxError(std::string(unknown_bpm_error));
    return g;
}

// Variants whose grid is byte for byte the edited grid's former blob.
std::vector<std::pair<std::int64_t, fs::path>> aligned_variants(Connection& db,
                                                                const fs::path& path,
                                                                const Blob& old_blob) {
    std::vector<std::pair<std::int64_t, fs::path>> out;
    // A variant joins the edit only if its stored blob equals old_blob exactly. A variant with its
    // own grid, with no grid, or absent from the library is left out.
    for (const auto& v : _grid_variant_candidates(path)) {
        const auto row = grid_row(db, v.string());
        if (row && as_blob((*row)["beats"]) == old_blob) out.emplace_back(*as_int((*row)["id"]), v);
    }
    return out;
}

// Moves only cues whose position is non-negative and stays non-negative after the move. A cue that
// would land before the file's start keeps its position. The caller logs the result as the number
// of cues moved.
std::int64_t move_cues(Connection& db, std::int64_t track_id, std::int64_t cue_delta) {
    return db.execute(
        "UPDATE cues SET position = position + ? WHERE track_id = ? AND position >= 0 "
        "AND position + ? >= 0",
        {cue_delta, track_id, cue_delta});
}

}  // namespace

void check_grid_values(double bpm, double first_beat_sec) {
    // NaN and infinities fail isfinite, so they are refused together with tempi outside the
    // allowed range.
    if (!std::isfinite(bpm) || bpm < MIN_GRID_BPM || bpm > MAX_GRID_BPM) {
        throw MixxxError(
            fmt::format("A grid of {} BPM cannot be written (a tempo between {:g} "
                        "and {:g} BPM is needed).",
                        bpm, MIN_GRID_BPM, MAX_GRID_BPM));
    }
    if (!std::isfinite(first_beat_sec) || std::abs(first_beat_sec) > MAX_FIRST_BEAT_SEC) {
        throw MixxxError(
            fmt::format("A grid whose '1' lies at {} s cannot be written.", first_beat_sec));
    }
}

bool write_constant_grid(const fs::path& path, double bpm, double first_beat_sec,
                         const LogFn& log) {
    // Values are checked before anything else, so a bad tempo throws even while Mixxx runs or when
    // the database is missing.
    check_grid_values(bpm, first_beat_sec);
    if (!grid_edit_start(log)) {
        log("Mixxx database not found — grid not written.");
        return false;
    }
    const bool written = with_mixxx_write(
        [&](Connection& db) {
            const auto row = grid_row(db, path.string());
            // A missing row is logged and reported as false; this call never adds the track to the
            // library.
            if (!row) {
                log(fmt::format("Track not in Mixxx: {} — grid not written.",
                                path.filename().string()));
                return false;
            }
            store_constant_grid(db, *as_int((*row)["id"]), bpm, first_beat_sec,
                                sample_rate_of(*row, path));
            return true;
        },
        GRID_TIMEOUT_S);
    if (written) {
        log(fmt::format("    grid written: {:.2f} BPM, '1' at {:.3f}s (locked)", bpm,
                        first_beat_sec));
    }
    return written;
}

bool unlock_track_grid(const fs::path& path, const LogFn& log) {
    if (!grid_edit_start(log)) return false;
    return with_mixxx_write(
        [&](Connection& db) {
            const auto row = grid_row(db, path.string());
            if (!row) return false;
            // Only the lock flag changes; the stored grid and tempo stay until an analysis
            // replaces them.
            db.execute("UPDATE library SET bpm_lock = 0 WHERE id = ?", {*as_int((*row)["id"])});
            return true;
        },
        GRID_TIMEOUT_S);
}

std::optional<double> shift_track_grid(const fs::path& path, double shift, const LogFn& log,
                                       int beats_per_bar) {
    if (std::abs(shift) < 1e-9) return std::nullopt;
    // Unlike write_constant_grid, a missing database throws here instead of returning false.
    if (!grid_edit_start(log)) throw MixxxError("Mixxx database not found.");
    struct Outcome {
        Blob blob;
        std::string version;
        double lib_bpm;
        double rate;
        std::int64_t cues;
    };
    const Outcome out = with_mixxx_write(
        [&](Connection& db) {
            const Grid g = load_grid(db, path, "Unknown BPM — cannot shift the grid.");
            // Converts beats to frames. At 120 BPM and 44100 Hz a beat is 22050 frames, so a shift
            // of 0.5 gives a delta of 11025 and a 4-beat bar 88200.
            const double frames_per_beat = 60.0 / g.bpm * g.rate;
            const auto delta = round_half_even_int(shift * frames_per_beat);
            const auto bar = round_half_even_int(beats_per_bar * frames_per_beat);
            // The blob helper may wrap by whole bars, so the cues follow its returned delta, not
            // the requested one.
            const auto shifted = beats::_shift_beats_blob(g.blob, delta, bar);
            const auto apply = [&](std::int64_t id) {
                db.execute("UPDATE library SET beats = ?, bpm_lock = 1 WHERE id = ?",
                           {shifted.blob, id});
                // Cue positions count stereo samples, two per frame, hence the doubling.
                return move_cues(db, id, shifted.delta * 2);
            };
            const auto variants = aligned_variants(db, path, g.blob);
            const auto moved = apply(g.id);
            for (const auto& [vid, vpath] : variants) {
                const auto n = apply(vid);
                log(fmt::format("Variant shifted along ({} cue(s)): {}", n,
                                vpath.filename().string()));
            }
            // The bpm column is read back after the update, so decoding the new blob below uses
            // the same fallback tempo that load_grid had.
            const auto row = db.query_one("SELECT bpm FROM library WHERE id = ?", {g.id});
            return Outcome{shifted.blob, g.version, as_double((*row)[0]).value_or(0.0), g.rate,
                           moved};
        },
        GRID_TIMEOUT_S);
    log(fmt::format("Grid + {} cue(s)/loop(s) shifted {:+g} beat and locked: {}", out.cues, shift,
                    path.filename().string()));
    const auto grid = beats::_decode_mixxx_beats(out.blob, out.version, out.lib_bpm);
    if (!grid) return std::nullopt;
    // The new '1' in seconds is the decoded first frame divided by the rate used for the shift.
    // The result is empty when the new blob cannot be decoded.
    return static_cast<double>(grid->first_frame) / out.rate;
}

std::optional<double> rescale_track_grid(const fs::path& path, double factor, const LogFn& log) {
    if (std::abs(factor - 1.0) < 1e-9) return std::nullopt;
    // A factor passes only if its log2 lies within 1e-6 of a whole number: 2 gives 1, 0.5 gives -1
    // and 4 gives 2. Zero or negative factors give a non-finite log and are refused before any
    // backup.
    const double n = std::log2(factor);
    if (!std::isfinite(n) || std::abs(n - std::round(n)) > 1e-6) {
        throw MixxxError("Tempo factor must be a power of 2 (½×/2×).");
    }
    if (!grid_edit_start(log)) throw MixxxError("Mixxx database not found.");
    const auto [old_bpm, new_bpm] = with_mixxx_write(
        [&](Connection& db) {
            const Grid g = load_grid(db, path, "Unknown BPM — cannot convert the tempo.");
            Blob blob = g.blob;
            // The grid is converted one doubling or halving at a time, |n| times, so a factor of 4
            // takes two 2× steps. A step the helper cannot convert throws.
            const double step = factor > 1 ? 2.0 : 0.5;
            for (long k = 0; k < std::lround(std::abs(n)); ++k) {
                auto next = beats::_retempo_beats_blob(blob, g.version, step);
                if (!next) throw MixxxError("This beatgrid format cannot be converted.");
                blob = std::move(*next);
            }
            const double bpm = g.bpm * factor;
            check_grid_values(bpm, 0.0);
            const auto apply = [&](std::int64_t id) {
                // The stored bpm is rounded to four decimals, while the returned value is not.
                db.execute("UPDATE library SET beats = ?, bpm = ?, bpm_lock = 1 WHERE id = ?",
                           {blob, round_half_even(bpm, 4), id});
            };
            const auto variants = aligned_variants(db, path, g.blob);
            apply(g.id);
            for (const auto& [vid, vpath] : variants) {
                apply(vid);
                log(fmt::format("Variant converted along: {}", vpath.filename().string()));
            }
            return std::pair{g.bpm, bpm};
        },
        GRID_TIMEOUT_S);
    log(fmt::format("Grid-tempo {:.2f} → {:.2f} BPM ({}) and locked: {}", old_bpm, new_bpm,
                    factor > 1 ? "2×" : "½×", path.filename().string()));
    return new_bpm;
}

std::vector<fs::path> _grid_variant_candidates(const fs::path& path) {
    const std::string name = path.filename().string();
    // A club edit maps to the file in a "stems" folder beside its parent folder, named by the club
    // base plus ".stem.mp4". A stem file maps back through tags::_club_file_for, and any other
    // file has no variant.
    if (name.ends_with(CLUB_STEM_END)) {
        const std::string base = name.substr(0, name.size() - CLUB_STEM_END.size());
        return {path.parent_path().parent_path() / "stems" / (base + std::string(STEM_END))};
    }
    if (name.ends_with(STEM_END)) return {tags::_club_file_for(path)};
    return {};
}

std::map<std::string, double> grid_bpms(const std::vector<fs::path>& paths) {
    if (!mixxx_db_exists()) return {};
    return with_mixxx_read([&](Connection& db) {
        std::map<std::string, double> out;
        for (const auto& file : paths) {
            const fs::path abs = fs::absolute(file).lexically_normal();
            std::vector<fs::path> tries;
            const fs::path stem = tags::_stem_file_for(abs, abs.parent_path() / "stems");
            std::error_code ec;
            // The error_code overload keeps an unreadable stem folder from throwing. When the stem
            // file exists, its row is tried before the file's own row.
            if (fs::exists(stem, ec)) tries.push_back(stem);
            tries.push_back(abs);
            for (const auto& t : tries) {
                const auto row = db.query_one(
                    "SELECT l.bpm FROM library l JOIN track_locations tl ON tl.id = l.location "
                    "WHERE tl.location = ? AND l.bpm > 0 "
                    "ORDER BY COALESCE(l.mixxx_deleted, 0) LIMIT 1",
                    {t.string()});
                if (row) {
                    // Results are keyed by base name, so two inputs with the same file name keep
                    // only the later one's tempo. A file with no row having a positive bpm gets no
                    // entry.
                    out[abs.filename().string()] = *as_double((*row)[0]);
                    break;
                }
            }
        }
        return out;
    });
}

}  // namespace djcore::mixxxdb
