/*
 * Runs an originals-finder session: open lists a folder's audio files and starts a background scan
 * that looks up each track's samples and publishes the rows one by one, preview fetches and plays
 * an excerpt of one sample, and build_add turns ticked keys into an addition. Two counters act as
 * generations, one for scans and one for previews. Each start or stop bumps its counter, and
 * background work compares its own value again, under the matching mutex, before it publishes
 * anything.
 */
#include "korvel/samplefinder/sample_finder.hpp"

#include <algorithm>

#include "djcore/samples_source/samples_source.hpp"
#include "djcore/tools/files.hpp"
#include "korvel/samplefinder/track_meta.hpp"

namespace korvel {

namespace fs = std::filesystem;
namespace ss = djcore::samples_source;

SampleFinder::SampleFinder(Deps deps) : deps_(std::move(deps)) {}

SampleFinder::~SampleFinder() {
    // Bumping both tokens makes running scans and fetches give up at their next check, so the join
    // below does not wait through a whole folder.
    scan_token_.fetch_add(1);
    preview_token_.fetch_add(1);
    threads_.join_all();
}

SampleFinder::Json SampleFinder::open(const fs::path& folder, int top) {
    // Closing first ends the previous scan and preview and empties the track list before the new
    // generation starts.
    close();
    const auto files = djcore::tools::_audio_files(folder);
    long long token = 0;
    {
        std::lock_guard lock(tracks_mutex_);
        folder_ = folder;
        // fetch_add returns the old value, so +1 is the value now stored: on a fresh session close
        // has moved it from 0 to 1, this returns 1 and the scan holds 2.
        token = scan_token_.fetch_add(1) + 1;
    }
    if (files.empty()) return {{"error", "No audio files in this folder."}};
    threads_.start([this, token, files, top] { scan(token, files, top); });
    return {
        {"folder", folder.string()}, {"set", folder.filename().string()}, {"total", files.size()}};
}

bool SampleFinder::close() {
    {
        std::lock_guard lock(tracks_mutex_);
        scan_token_.fetch_add(1);
        tracks_.clear();
        folder_.reset();
    }
    stop_preview();
    return true;
}

void SampleFinder::scan(long long token, std::vector<fs::path> files, int top) {
    const int n = static_cast<int>(files.size());
    for (int i = 0; i < n; ++i) {
        // A cheap check before the slow look-up, so an ended scan stops between files.
        if (scan_token_.load() != token) return;
        const fs::path& file = files[static_cast<std::size_t>(i)];
        const TrackMeta meta = track_meta(file);
        std::vector<ss::SampleRecord> records;
        // Without a title there is nothing to look up, and the track is listed with no samples.
        if (!meta.title.empty()) {
            try {
                records = ss::find_samples(meta.artist, meta.title, top, {});
            } catch (const std::exception&) {
                // A failed look-up lists the track without samples.
            }
        }
        TrackEntry entry = make_track_entry(file, track_label(meta, file), records);
        std::lock_guard lock(tracks_mutex_);
        // The look-up ran without the lock, so a close or a newer open during it is caught here
        // before anything is stored or sent.
        if (scan_token_.load() != token) return;
        const Json sent = track_entry_json(entry);
        tracks_.push_back(std::move(entry));
        deps_.emit("sf_track", sent);
        // Progress counts files, not samples: the third of ten files sends i = 3, n = 10.
        deps_.emit("sf_progress", {{"i", i + 1}, {"n", n}});
    }
    std::lock_guard lock(tracks_mutex_);
    if (scan_token_.load() != token) return;
    std::size_t found = 0;
    // found is the number of sample rows over all listed tracks.
    for (const auto& t : tracks_) found += t.samples.size();
    deps_.emit("sf_done", {{"found", found}});
}

bool SampleFinder::preview(const std::string& key) {
    std::optional<SampleEntry> sample;
    {
        std::lock_guard lock(tracks_mutex_);
        for (const auto& t : tracks_) {
            for (const auto& s : t.samples) {
                if (s.key == key) sample = s;
            }
        }
    }
    if (!sample) return false;
    long long token = 0;
    {
        std::lock_guard lock(preview_mutex_);
        token = preview_token_.fetch_add(1) + 1;
        // Stopping the player and moving the token under one lock means an older fetch that
        // finishes later finds a newer token and neither plays nor reports.
        deps_.stop_playing();
    }
    deps_.emit("sf_preview", {{"key", key}, {"state", "loading"}});
    // The sample is copied into the thread, so it outlives the track list that a close may clear
    // in the meantime.
    threads_.start([this, token, s = *sample] { fetch_and_play(token, s); });
    return true;
}

void SampleFinder::fetch_and_play(long long token, SampleEntry sample) {
    std::optional<fs::path> excerpt;
    try {
        excerpt =
            ss::fetch_preview(sample.artist, sample.title, deps_.ytdlp(), deps_.ffmpeg(), 45, {});
    } catch (const std::exception&) {
        // Counts as no excerpt.
    }
    std::lock_guard lock(preview_mutex_);
    // Example: preview A takes token 5 and preview B takes 6; when A's fetch ends it finds 6 and
    // returns without events, leaving B's state on the page.
    if (preview_token_.load() != token) return;
    // A missing excerpt and a player that refuses the file both report none.
    if (!excerpt || !deps_.play(*excerpt)) {
        deps_.emit("sf_preview", {{"key", sample.key}, {"state", "none"}});
        return;
    }
    deps_.emit("sf_preview", {{"key", sample.key}, {"state", "playing"}});
}

bool SampleFinder::stop_preview() {
    {
        std::lock_guard lock(preview_mutex_);
        preview_token_.fetch_add(1);
        deps_.stop_playing();
    }
    deps_.emit("sf_preview", {{"key", nullptr}, {"state", "stopped"}});
    return true;
}

OriginalsAddition SampleFinder::build_add(const std::vector<std::string>& ticked_keys,
                                          const std::string& playlist, bool annotate) const {
    std::lock_guard lock(tracks_mutex_);
    return build_addition(
        tracks_,
        [&](const SampleEntry& s) {
            // A linear search per sample; the lock is held for the whole build, so the tracks
            // cannot change under it.
            return std::find(ticked_keys.begin(), ticked_keys.end(), s.key) != ticked_keys.end();
        },
        playlist, annotate);
}

std::optional<fs::path> SampleFinder::folder() const {
    std::lock_guard lock(tracks_mutex_);
    return folder_;
}

std::vector<TrackEntry> SampleFinder::tracks() const {
    std::lock_guard lock(tracks_mutex_);
    // A copy, so callers can read it without holding the lock.
    return tracks_;
}

}  // namespace korvel
