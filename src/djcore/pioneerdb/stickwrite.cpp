/*
 * write_database adds a request's playlists and tracks to a stick's export.pdb and writes analysis
 * files, then mirrors the result into exportLibrary.db. It first refuses when rekordbox holds the
 * stick, then opens the stick's own database or a template and migrates the analysis layout of an
 * existing one. Requested tracks are matched to existing rows by NFC path or planned as new rows
 * with claimed slots. Missing analysis is computed by worker callbacks and written; only then are
 * rows and playlists added, paths patched and files written. New row ids are chosen in advance and
 * must equal what add_track returns.
 */
#include "djcore/pioneerdb/stickwrite.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <set>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/clock.hpp"
#include "djcore/common/error.hpp"
#include "djcore/common/ordered_pool.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/pioneerdb/backup.hpp"
#include "djcore/pioneerdb/onelibrary.hpp"
#include "djcore/pioneerdb/rbpdb/edit.hpp"
#include "djcore/pioneerdb/stick_slots.hpp"
#include "djcore/pioneerdb/templates.hpp"
#include "djcore/pioneerdb/waveform.hpp"

namespace djcore::pioneerdb::stickwrite {

namespace fs = std::filesystem;
using mixxxdb::ExportTrack;

namespace {

// One track that ends up in the database, with where its analysis files go.
struct Job {
    fs::path audio;
    std::string rel;  // stick path: file_path, PPTH and hash input alike
    // Absolute folder on the stick; together with stem it names the three files, one per ANLZ_EXTS
    // entry.
    fs::path dir;
    std::string stem;
    // Points into rq.playlists, which must outlive the job.
    const ExportTrack* record = nullptr;
    std::vector<anlz::Cue> cues;
    // Indexed like ANLZ_EXTS; all true means nothing is computed for this job.
    std::array<bool, 3> keep{};  // files already there for this track, left as they are
};

// A planned new row, filled before any waveform is decoded. dest later finds the decoded duration.
struct NewRow {
    std::uint32_t id = 0;
    std::string title, rel, filename, analyze_path;
    std::optional<std::string> artist, key;
    std::int64_t tempo = 0;
    double duration = 0;
    std::int64_t sample_rate = 44100;
    fs::path dest;
};

struct WaveResult {
    // Empty when decoding threw, and error then holds the message.
    std::optional<waveform::Waveforms> waves;
    std::string error;
};

std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    // Only spaces are trimmed; a string of spaces gives "".
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::optional<std::string> non_empty(std::string s) {
    s = trimmed(s);
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

std::int64_t content_id(const std::string& file_path) {
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(file_path.data()),
                           static_cast<uInt>(file_path.size()));
    // CRC-32 of the path, masked to its low 27 bits, so the value is never negative.
    return static_cast<std::int64_t>(crc & 0x7FFFFFFu);
}

fs::path strip_slash(const fs::path& usb) {
    std::string s = usb.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void refuse_if_rekordbox(const fs::path& usb) {
    std::vector<std::string> rb;
    for (const auto& name : holders(usb)) {
        // Any holder whose name contains "rekordbox", in any case, stops the run before anything
        // on the stick is touched.
        if (lower(name).find("rekordbox") != std::string::npos) rb.push_back(name);
    }
    if (!rb.empty()) {
        throw Error(ErrorKind::Busy,
                    fmt::format("rekordbox heeft de stick nog open ({}). Werp de stick eerst uit "
                                "in rekordbox (of sluit rekordbox), steek 'm opnieuw in en "
                                "probeer het dan.",
                                joined(rb)));
    }
}

// Which of a job's three files already belong to its track; those that do get an exact PPTH.
void mark_reusable(Job& job) {
    const std::string want = _norm(job.rel);
    for (std::size_t i = 0; i < ANLZ_EXTS.size(); ++i) {
        const fs::path file = job.dir / (job.stem + "." + ANLZ_EXTS[i]);
        const auto ppth = anlz_ppth(file);
        // A file is kept only when its PPTH names this track after _norm. A missing file yields no
        // PPTH and so is never kept.
        job.keep[i] = ppth && _norm(*ppth) == want;
        if (job.keep[i] && *ppth != job.rel) rewrite_ppth(file, job.rel);
    }
}

bool complete(const Job& job) {
    return job.keep[0] && job.keep[1] && job.keep[2];
}

// Writes the files of a computed job that are not kept; gives whether it wrote them.
bool write_analysis(const Job& job, const waveform::Waveforms& w, const LogFn& log) {
    const ExportTrack& r = *job.record;
    std::vector<anlz::Beat> grid;
    // Tempo in hundredths above 65535 gets no grid, but the files are still written; 700 bpm would
    // give 70000.
    if (r.bpm * 100 > 65535) {
        log(fmt::format("  tempo {} van {} past niet in een beatgrid; track zonder grid", r.bpm,
                        job.audio.filename().string()));
    } else {
        grid = _grid(r.bpm, r.first_beat_sec, w.duration);
    }
    try {
        // All three files are built before anything is written, so an AnlzValueError leaves no new
        // file of this job behind.
        const std::array<Bytes, 3> files = {
            anlz::write_dat(job.rel, grid, job.cues, w.wave400, w.tiny100,
                            static_cast<std::uint32_t>(w.n_samples)),
            anlz::write_ext(job.rel, job.cues, w.scroll, w.color_scroll, w.color_preview),
            anlz::write_2ex(job.rel, w.threeband_scroll, w.threeband_preview, w.pwvc)};
        fs::create_directories(job.dir);
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!job.keep[i])
                write_file_atomic(job.dir / (job.stem + "." + ANLZ_EXTS[i]), files[i]);
        }
        return true;
    } catch (const anlz::AnlzValueError& e) {
        log(fmt::format("  analyse van {} niet geschreven: {}", job.audio.filename().string(),
                        e.what()));
        return false;
    }
}

}  // namespace

fs::path write_database(const Request& rq) {
    // A no-op logger replaces a null one, so the helpers below call log unchecked.
    const LogFn log = rq.log ? rq.log : LogFn([](const std::string&) {});
    const fs::path usb = strip_slash(rq.usb);
    refuse_if_rekordbox(usb);

    const fs::path rb_dir = usb / "PIONEER" / "rekordbox";
    fs::create_directories(rb_dir);
    fs::create_directories(usb / "PIONEER" / "USBANLZ");
    const std::string today = local_time_text("%Y-%m-%d");

    // The stick's own database, or (when it has none or it is unreadable) our template.
    const fs::path pdb = rb_dir / "export.pdb";
    std::optional<rbpdb::PdbEditor> editor;
    std::optional<std::string> unreadable;
    bool existing = false;
    // existing is set only when parsing succeeds. An unreadable file's message is kept so the file
    // is moved to backup just before the new one is written.
    if (fs::exists(pdb)) {
        try {
            editor.emplace(rbpdb::PdbEditor::from_file(pdb));
            const auto& db = editor->db();
            existing = true;
            log(
                fmt::format("Bestaande Pioneer-database gevonden ({} tracks, {} playlists) — "
                            "wordt aangevuld",
                            db.tracks().size(), db.playlist_tree().size()));
        } catch (const std::exception& e) {
            editor.reset();
            unreadable = e.what();
            log(
                fmt::format("Bestaande export.pdb onleesbaar ({}) — wordt vervangen door een "
                            "nieuwe",
                            e.what()));
        }
    }
    if (!editor) {
        editor.emplace(rq.template_pdb ? rbpdb::PdbEditor::from_file(*rq.template_pdb)
                                       : rbpdb::PdbEditor(template_rb_pdb()));
    }
    rbpdb::PdbEditor& ed = *editor;
    // Migration runs only on the stick's own database, never on a template.
    const FixMap fixes = existing ? _migrate_anlz_layout(usb, ed, log) : FixMap{};

    // What the stick holds already.
    std::map<std::string, rbpdb::Track> rows_by_path;
    std::uint32_t next_id = 1;
    for (const auto& t : ed.db().tracks()) {
        // Keyed by NFC so a requested path matches a row differing only in normalisation form;
        // emplace keeps the first row of a duplicate. next_id is one past the highest id, or 1 for
        // an empty table.
        rows_by_path.emplace(nfc(t.file_path()), t);
        next_id = std::max(next_id, t.id + 1);
    }
    std::set<std::string> playlist_names;
    for (const auto& p : ed.db().playlist_tree()) playlist_names.insert(p.name);

    // Each stick destination once, in playlist order.
    std::vector<std::pair<fs::path, const ExportTrack*>> kept;
    std::set<fs::path> seen;
    // The first playlist to name a destination wins. Tracks without a dest_map entry are dropped.
    for (const auto& [name, tracks] : rq.playlists) {
        for (const auto& t : tracks) {
            const auto it = rq.dest_map.find(t.location);
            if (it == rq.dest_map.end() || !seen.insert(it->second).second) continue;
            kept.emplace_back(it->second, &t);
        }
    }
    log(fmt::format("Pioneer-database: {} tracks, {} playlists", kept.size(), rq.playlists.size()));

    std::vector<Job> jobs;
    std::vector<NewRow> new_rows;
    std::map<fs::path, std::uint32_t> id_of_dest;
    SlotClaims claims;
    for (const auto& [dest, record] : kept) {
        // Audio missing on the stick gets no job and no id, so it is also left out of every
        // playlist.
        if (!fs::exists(dest)) {
            log("  overgeslagen (audio niet op de stick): " + dest.filename().string());
            continue;
        }
        // With usb /media/usb and dest /media/usb/Music/a.mp3, rel is /Music/a.mp3.
        const std::string rel = "/" + dest.lexically_relative(usb).generic_string();
        Job job{dest, rel, {}, {}, record, _cues(record->marks, dest.filename().string(), log)};
        if (const auto row = rows_by_path.find(nfc(rel)); row != rows_by_path.end()) {
            const rbpdb::Track& t = row->second;
            id_of_dest[dest] = t.id;
            const auto fix = fixes.find(t.file_path());
            // The stored file_path becomes job.rel so the PPTH matches the row byte for byte. The
            // analysis path is the migrated one when there is one, else the stored one, and a row
            // with none claims a slot.
            std::string apath = fix != fixes.end() ? fix->second.new_path : t.analyze_path();
            if (apath.empty()) apath = claim_slot(usb, t.file_path(), claims);
            job.rel = t.file_path();
            job.dir = on_stick(usb, folder_of(apath));
            job.stem = stem_of(apath);
        } else {
            // Claiming through the shared set gives two new tracks that hash to one folder
            // different stems.
            const std::string slot = claim_slot(usb, rel, claims);
            NewRow r;
            // Ids are handed out in job order, and add_track must later return the same ones.
            r.id = next_id++;
            r.title = record->title.empty() ? dest.stem().string() : record->title;
            r.rel = rel;
            r.filename = dest.filename().string();
            r.artist = non_empty(record->artist);
            r.key = non_empty(record->key);
            // Tempo in hundredths, rounded half to even; 128.5 bpm gives 12850.
            r.tempo = round_half_even_int(record->bpm * 100);
            r.duration = record->duration;
            r.sample_rate = record->samplerate > 0 ? record->samplerate : 44100;
            r.analyze_path = slot;
            r.dest = dest;
            id_of_dest[dest] = r.id;
            new_rows.push_back(std::move(r));
            job.dir = on_stick(usb, folder_of(slot));
            job.stem = stem_of(slot);
        }
        jobs.push_back(std::move(job));
    }

    // Analysis already there is kept file by file; only what is missing is computed.
    std::vector<std::size_t> todo;
    std::size_t reused = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Without reuse_anlz no file is kept, and every job is computed in full.
        if (rq.reuse_anlz) mark_reusable(jobs[i]);
        if (complete(jobs[i])) {
            ++reused;
        } else {
            todo.push_back(i);
        }
    }
    if (reused > 0) log(fmt::format("  analyse hergebruikt voor {} tracks", reused));

    std::map<fs::path, std::int64_t> decoded_seconds;
    std::size_t done = 0, written = 0;
    const int total = static_cast<int>(todo.size());
    for_each_in_order<WaveResult>(
        todo.size(), rq.workers,
        [&](std::size_t k) {
            WaveResult r;
            try {
                // A failed decode is captured here, so one bad file only skips its own analysis.
                r.waves = waveform::compute(jobs[todo[k]].audio, rq.ffmpeg);
            } catch (const std::exception& e) {
                r.error = e.what();
            }
            return r;
        },
        [&](std::size_t k, WaveResult& r) {
            const Job& job = jobs[todo[k]];
            ++done;
            if (!r.waves) {
                log(fmt::format("  golfvorm mislukt: {} ({})", job.audio.filename().string(),
                                r.error));
            } else {
                // Rounded seconds, used below for new rows that have no duration of their own.
                decoded_seconds[job.audio] = round_half_even_int(r.waves->duration);
                if (write_analysis(job, *r.waves, log)) ++written;
            }
            if (rq.progress) rq.progress(static_cast<int>(done), total);
            if (done % 25 == 0) log(fmt::format("  golfvormen {}/{}", done, total));
        });
    if (!todo.empty()) log(fmt::format("  ANLZ geschreven: {}/{}", written, todo.size()));

    for (const auto& r : new_rows) {
        rbpdb::NewTrack values;
        values.file_name = r.filename;
        values.artist = r.artist;
        values.key = r.key;
        values.tempo = r.tempo;
        const auto decoded = decoded_seconds.find(r.dest);
        // The request's duration is preferred (truncated), then the decoded one, then 0.
        values.duration = r.duration > 0                     ? static_cast<std::int64_t>(r.duration)
                          : decoded != decoded_seconds.end() ? decoded->second
                                                             : 0;
        values.bitrate = 320;
        values.sample_rate = r.sample_rate;
        values.analyze_path = r.analyze_path;
        values.date_added = today;
        const std::uint32_t got = ed.add_track(r.title, r.rel, values);
        // This throws before export.pdb is written, although analysis files may already be on the
        // stick.
        if (got != r.id)
            throw Error(ErrorKind::Failed, fmt::format("track-id {} != verwacht {}", got, r.id));
    }

    std::vector<std::string> skipped;
    std::size_t new_playlists = 0;
    for (const auto& [name, tracks] : rq.playlists) {
        std::vector<std::uint32_t> ids;
        // Ids follow playlist order and include tracks that were already on the stick.
        for (const auto& t : tracks) {
            const auto d = rq.dest_map.find(t.location);
            if (d == rq.dest_map.end()) continue;
            if (const auto id = id_of_dest.find(d->second); id != id_of_dest.end()) {
                ids.push_back(id->second);
            }
        }
        if (ids.empty()) continue;
        // A name already on the stick, or already created earlier in this loop, is never replaced;
        // it is only reported.
        if (playlist_names.count(name)) {
            skipped.push_back(name);
            continue;
        }
        const std::uint32_t pid = ed.create_playlist(name);
        playlist_names.insert(name);
        ++new_playlists;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Entry indexes start at 1.
            ed.add_to_playlist(pid, ids[i], static_cast<std::uint32_t>(i + 1));
        }
    }
    if (!skipped.empty()) {
        log("  playlist(s) bestonden al op de stick en zijn niet vervangen: " + joined(skipped));
    }

    // The editor's rows still hold the old analysis paths, so the migration pairs are applied to
    // the serialized bytes.
    const std::string bytes = _patch_paths(ed.to_bytes(), fixes, log);
    if (unreadable) move_to_backup(pdb, *unreadable, log);
    write_file_atomic(pdb, bytes, ".tmp");
    const fs::path ext = rb_dir / "exportExt.pdb";
    // An existing exportExt.pdb is left as it is.
    if (!fs::exists(ext)) {
        if (rq.template_ext) {
            fs::copy_file(*rq.template_ext, ext);
        } else {
            write_file_atomic(ext, template_rb_ext_pdb());
        }
    }

    // The same database for the library file.
    const auto& db = ed.db();
    onelibrary::Library lib;
    for (const auto& a : db.artists()) lib.artists[a.id] = a.name;
    for (const auto& k : db.keys()) lib.keys[k.id] = k.name;
    for (const auto& t : db.tracks()) {
        onelibrary::Track o;
        o.id = t.id;
        o.title = t.title();
        o.artist_id = t.artist_id;
        o.key_id = t.key_id;
        o.tempo = t.tempo;
        o.duration = t.duration;
        o.file_path = t.file_path();
        o.filename = t.filename();
        const auto fix = fixes.find(t.file_path());
        // Taken from the migration pairs for the same reason as the byte patch, since the rows
        // still hold the old path.
        o.analyze_path = fix != fixes.end() ? fix->second.new_path : t.analyze_path();
        o.bitrate = t.bitrate;
        o.sample_rate = t.sample_rate;
        o.content_id = content_id(t.file_path());
        // Every track, old or new, is given today's date here.
        o.date_added = today;
        lib.tracks.push_back(std::move(o));
    }
    for (const auto& p : db.playlist_tree()) lib.playlists.push_back({p.id, p.name});
    for (const auto& e : db.playlist_entries()) {
        lib.entries.push_back({e.playlist_id, e.track_id, e.entry_index});
    }
    const onelibrary::Target target{rb_dir / "exportLibrary.db", rq.onelibrary_key, today, log};
    // Merging happens only when the stick's database was read and a library file exists; in any
    // other case write_onelibrary is called.
    if (existing && fs::exists(target.path)) {
        onelibrary::merge_onelibrary(target, lib);
        std::map<std::string, std::string> moved;
        for (const auto& [path, fix] : fixes) moved[path] = fix.new_path;
        onelibrary::update_analysis_paths(target, moved);
    } else {
        onelibrary::write_onelibrary(target, lib);
    }

    log(fmt::format(
        "export.pdb: {} tracks, {} artiesten, {} keys, {} playlists ({} tracks + {} "
        "playlists nieuw); exportLibrary.db {}",
        db.tracks().size(), db.artists().size(), db.keys().size(), db.playlist_tree().size(),
        new_rows.size(), new_playlists, existing ? "aangevuld" : "geschreven"));
    return pdb;
}

}  // namespace djcore::pioneerdb::stickwrite
