/*
 * Runs the beat-check session: open reads a playlist's gridded tracks from Mixxx into a shared
 * session with its own temporary folder, and the page then sets shift, tempo and section in
 * memory, hears click previews and approves tracks. Approval writes the pending tempo and shift
 * into Mixxx's grid, reloads the track, marks it verified and journals the change. Previews render
 * on threads_, and the token_ counter lets only the newest render play.
 */
#include "korvel/beatcheck/beat_check.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "djcore/beatcheck/approvals.hpp"
#include "djcore/beatcheck/beatcheck_set.hpp"
#include "djcore/beatcheck/click_preview.hpp"
#include "djcore/beatcheck/cue_alignment.hpp"
#include "djcore/beatcheck/marks.hpp"
#include "djcore/beatgrid/program.hpp"
#include "djcore/mixxxdb/grid_edits.hpp"
#include "korvel/beatcheck/journal.hpp"

namespace korvel {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace bc = djcore::beatcheck;

namespace {

// Tempo and shift within this of 1.0 and 0.0 count as unchanged, so ok writes nothing to the grid.
constexpr double EPS = 1e-9;
constexpr const char* NO_PLAYER =
    "No audio player found — install ffmpeg (ffplay), pulseaudio-utils (paplay) or alsa-utils "
    "(aplay).";

fs::path make_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "beatcheck-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder; a failure throws out of open.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    return pattern;
}

// The extension with its dot, lower case: ".mp3"; a stem file gives ".mp4".
std::string extension_of(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

BeatCheck::BeatCheck(Deps deps) : deps_(std::move(deps)) {}

BeatCheck::~BeatCheck() {
    // The scan is told to stop before the join, and close runs after it, so no render is still
    // writing into the temporary folder that close deletes.
    stop_scan_ = true;
    threads_.join_all();
    close();
}

BeatCheck::SessionPtr BeatCheck::session() {
    std::lock_guard lock(mutex_);
    return session_;
}

// The first track whose location matches, returned with its session pointer, so the index stays
// tied to that session even if another opens meanwhile.
std::optional<std::pair<BeatCheck::SessionPtr, std::size_t>> BeatCheck::find(
    const std::string& loc) {
    std::lock_guard lock(mutex_);
    if (!session_) return std::nullopt;
    for (std::size_t i = 0; i < session_->tracks.size(); ++i)
        if (session_->tracks[i].location == loc) return std::pair{session_, i};
    return std::nullopt;
}

SessionTrack BeatCheck::copy_of(const SessionPtr& s, std::size_t i) {
    std::lock_guard lock(mutex_);
    return s->tracks[i];
}

Json BeatCheck::public_of(const SessionPtr& s, std::size_t i) {
    return public_track(copy_of(s, i));
}

// Refreshes a copy outside the lock, then writes back only grid, mark and alignment fields, so
// shift, tempo or approval changed meanwhile are kept.
void BeatCheck::reload(const SessionPtr& s, std::size_t i) {
    SessionTrack t = copy_of(s, i);
    bc::BeatcheckTrack fresh = t;
    bc::refresh_track_marks(std::span(&fresh, 1));
    const auto align = bc::cue_alignment(fresh);
    std::lock_guard lock(mutex_);
    auto& live = s->tracks[i];
    live.bpm = fresh.bpm;
    live.first_beat_sec = fresh.first_beat_sec;
    live.samplerate = fresh.samplerate;
    live.duration = fresh.duration;
    live.marks = fresh.marks;
    live.cuealign = align;
}

Json BeatCheck::open(const std::string& playlist) {
    // Opening drops the previous session first, stopping its preview and deleting its temporary
    // folder.
    close();
    std::vector<bc::BeatcheckTrack> read;
    try {
        read = bc::beatcheck_set(playlist, deps_.log, deps_.drift.reader());
    } catch (const std::exception& e) {
        return {{"error", std::string("Could not read the set from Mixxx:\n") + e.what()}};
    }
    if (read.empty()) {
        return {{"error",
                 "No tracks with a beatgrid found in Mixxx for this set.\n\nAdd the set to Mixxx "
                 "first (process it with this app) and/or make a beatgrid."}};
    }
    // The session is filled completely before it is published under the lock, so no call sees a
    // half-built track list.
    auto s = std::make_shared<Session>();
    s->playlist = playlist;
    s->tmp = make_temp_folder();
    Json tracks = Json::array();
    for (auto& r : read) {
        SessionTrack t;
        static_cast<bc::BeatcheckTrack&>(t) = std::move(r);
        t.cuealign = bc::cue_alignment(t);
        tracks.push_back(public_track(t));
        s->tracks.push_back(std::move(t));
    }
    {
        std::lock_guard lock(mutex_);
        session_ = s;
    }
    return {{"playlist", playlist},
            {"tracks", tracks},
            {"analyzer", djcore::beatgrid::beatgrid_available()},
            // Beyond the page's contract: whether drift scan and tempo lock are in this build.
            {"tempo_lock", deps_.drift.present()},
            {"lab", lab_stats()}};
}

Json BeatCheck::close() {
    SessionPtr old;
    {
        std::lock_guard lock(mutex_);
        // A running drift scan is asked to stop, since its session is going away.
        if (busy_ && busy_->what == "drift") stop_scan_ = true;
        old.swap(session_);
    }
    if (!old) return true;
    stop_preview();
    std::error_code ec;
    fs::remove_all(old->tmp, ec);
    return true;
}

Json BeatCheck::state() {
    std::lock_guard lock(mutex_);
    Json tracks = Json::array();
    if (session_)
        for (const auto& t : session_->tracks) tracks.push_back(public_track(t));
    return {{"tracks", tracks}, {"busy", busy_json_locked()}};
}

Json BeatCheck::adjust(const std::string& loc, std::optional<double> shift,
                       std::optional<double> tempo, std::optional<int> section) {
    const auto hit = find(loc);
    if (!hit) return nullptr;
    const auto& [s, i] = *hit;
    std::lock_guard lock(mutex_);
    auto& t = s->tracks[i];
    // Non-finite shift or tempo is ignored; tempo is clamped to MIN_TEMPO..MAX_TEMPO and section
    // is taken as given. An unknown location answers null.
    if (shift && std::isfinite(*shift)) t.shift = *shift;
    if (tempo && std::isfinite(*tempo)) t.tempo = std::clamp(*tempo, MIN_TEMPO, MAX_TEMPO);
    if (section) t.section = *section;
    return public_track(t);
}

Json BeatCheck::preview(const std::string& loc) {
    const auto hit = find(loc);
    if (!hit) return false;
    const auto& [s, i] = *hit;
    std::uint64_t mine = 0;
    {
        // Stopping playback and taking a new token as one step makes any render in flight stale.
        std::lock_guard lock(preview_mutex_);
        deps_.stop_playing();
        mine = ++token_;
    }
    deps_.emit("bc_preview", {{"loc", loc}, {"state", "loading"}});
    // The render works on a copy of the track, so adjustments made while it runs affect only the
    // next preview.
    threads_.start([this, s = s, t = copy_of(s, i), mine] { render(s, t, mine); });
    return true;
}

void BeatCheck::render(SessionPtr s, SessionTrack t, std::uint64_t token) {
    const double bpm = t.bpm * t.tempo;
    std::optional<double> first = t.first_beat_sec;
    // Shift is in beats: at 120 BPM with tempo 1.0, a shift of 0.5 moves the first beat by 0.5 ×
    // 60 / 120 = 0.25 s; a zero BPM skips the move.
    if (first && bpm != 0.0 && t.shift != 0.0) *first += t.shift * 60.0 / bpm;
    // Its own file per render: a stale render never overwrites what a newer one plays.
    const fs::path out =
        s->tmp / fmt::format("{:016x}-{}.wav", std::hash<std::string>{}(t.location), token);
    try {
        bc::render_click_preview(t.file(), bpm, first, out, t.duration, 4, 0, t.section);
    } catch (const std::exception& e) {
        if (token_ == token)
            deps_.emit("bc_preview", {{"loc", t.location}, {"state", "error"}, {"msg", e.what()}});
        return;
    }
    std::lock_guard lock(preview_mutex_);
    // Checking the token and starting playback under preview_mutex_ keeps a preview or stop issued
    // meanwhile from being overtaken by this older render.
    if (token_ != token) return;
    if (deps_.play(out))
        deps_.emit("bc_preview", {{"loc", t.location}, {"state", "playing"}});
    else
        deps_.emit("bc_preview", {{"loc", t.location}, {"state", "error"}, {"msg", NO_PLAYER}});
}

Json BeatCheck::stop_preview() {
    {
        std::lock_guard lock(preview_mutex_);
        // Bumping the token makes every render in flight stale, so none starts playing after the
        // stop.
        ++token_;
        deps_.stop_playing();
    }
    deps_.emit("bc_preview", {{"state", "stopped"}});
    return true;
}

Json BeatCheck::ok(const std::string& loc) {
    const auto hit = find(loc);
    if (!hit) return {{"error", "Track not found."}};
    const auto& [s, i] = *hit;
    stop_preview();
    const SessionTrack before = copy_of(s, i);
    const fs::path row = before.location;
    bool grid_changed = false;
    // Tempo is locked before shift; when rescaling gives no BPM the old one stays, but tempo still
    // resets to 1.0.
    if (std::fabs(before.tempo - 1.0) >= EPS) {
        try {
            const auto bpm = djcore::mixxxdb::rescale_track_grid(row, before.tempo, deps_.log);
            std::lock_guard lock(mutex_);
            auto& t = s->tracks[i];
            if (bpm) t.bpm = *bpm;
            t.tempo = 1.0;
            t.octave_hint.reset();
        } catch (const std::exception& e) {
            return {{"error", std::string("Locking the tempo failed:\n") + e.what()}};
        }
        grid_changed = true;
    }
    if (std::fabs(before.shift) >= EPS) {
        try {
            const auto first = djcore::mixxxdb::shift_track_grid(row, before.shift, deps_.log);
            std::lock_guard lock(mutex_);
            auto& t = s->tracks[i];
            if (first) t.first_beat_sec = *first;
            t.shift = 0.0;
        } catch (const std::exception& e) {
            // If tempo was already written, the track is reloaded so its record matches Mixxx's
            // rescaled grid before the error returns.
            if (grid_changed) reload(s, i);
            return {{"error", std::string("Locking the beatgrid failed:\n") + e.what()}};
        }
        grid_changed = true;
    }
    // The cues moved with the grid: the old marks would now read as off the grid.
    if (grid_changed) reload(s, i);
    bc::mark_beatcheck_verified(before.file(), deps_.log);
    SessionTrack after;
    {
        std::lock_guard lock(mutex_);
        s->tracks[i].verified = true;
        after = s->tracks[i];
    }
    deps_.log("Beat check approved: " + track_name(after.location));
    // The journal gets both: the pending shift and tempo from before, and the grid Mixxx now holds
    // from after.
    journal_verify(before, after);
    return {{"track", public_track(after)}, {"lab", lab_stats()}};
}

// Absent optional values, a duration of zero or less, an empty warp reason and an unreadable
// file's id are all written as null.
void BeatCheck::journal_verify(const SessionTrack& before, const SessionTrack& after) {
    const fs::path file = after.file();
    lab_record("verify",
               {{"track", or_null(track_id(file))},
                {"ext", extension_of(file)},
                {"duration", after.duration > 0 ? Json(after.duration) : Json()},
                {"bpm_before", before.bpm},
                {"first_beat_before", or_null(before.first_beat_sec)},
                {"shift_beats", before.shift},
                {"tempo_factor", before.tempo},
                {"bpm_after", after.bpm},
                {"first_beat_after", or_null(after.first_beat_sec)},
                {"agreement", or_null(after.agreement)},
                {"drift", or_null(after.drift)},
                {"wobble", or_null(after.wobble)},
                {"warp_reason", after.warp_reason.empty() ? Json() : Json(after.warp_reason)}});
}

Json BeatCheck::unok(const std::string& loc) {
    const auto hit = find(loc);
    // An unknown location answers null; otherwise the file's verified mark is removed through the
    // engine before the record's flag is cleared.
    if (!hit) return nullptr;
    const auto& [s, i] = *hit;
    const fs::path file = copy_of(s, i).file();
    bc::unmark_beatcheck_verified(file, deps_.log);
    SessionTrack t;
    {
        std::lock_guard lock(mutex_);
        s->tracks[i].verified = false;
        t = s->tracks[i];
    }
    deps_.log("Beat check approval withdrawn: " + track_name(t.location));
    lab_record("unverify", {{"track", or_null(track_id(file))}});
    return public_track(t);
}

// Recomputes cue alignment for each known location, skipping unknown ones, and lists only the
// misaligned tracks with their name and detail.
Json BeatCheck::cue_check(const std::vector<std::string>& locs) {
    Json out = Json::array();
    for (const auto& loc : locs) {
        const auto hit = find(loc);
        if (!hit) continue;
        const auto& [s, i] = *hit;
        std::lock_guard lock(mutex_);
        auto& t = s->tracks[i];
        t.cuealign = bc::cue_alignment(t);
        if (t.cuealign.misaligned)
            out.push_back({{"location", t.location},
                           {"name", track_name(t.location)},
                           {"detail", t.cuealign.detail}});
    }
    return out;
}

}  // namespace korvel
