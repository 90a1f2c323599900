#pragma once
// The originals finder's session: scans a set folder for the recordings its tracks sample,
// plays short excerpts of them and turns the ticked ones into a set to add. Scans and preview
// fetches run on the session's own threads; every result carries the token it started with,
// so a result of an earlier open or an earlier preview is dropped instead of published.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "korvel/beatcheck/thread_bag.hpp"
#include "korvel/samplefinder/originals_addition.hpp"
#include "korvel/samplefinder/track_entry.hpp"

namespace korvel {

class SampleFinder {
  public:
    using Json = nlohmann::json;
    struct Deps {
        std::function<void(const std::string& kind, const Json& payload)> emit;
        std::function<bool(const std::filesystem::path&)> play;  // the bridge's audio preview
        std::function<void()> stop_playing;
        // The programs that fetch an excerpt, asked at each preview.
        std::function<std::string()> ytdlp;
        std::function<std::string()> ffmpeg;
    };

    explicit SampleFinder(Deps deps);
    ~SampleFinder();
    SampleFinder(const SampleFinder&) = delete;
    SampleFinder& operator=(const SampleFinder&) = delete;

    // {error} for a folder without audio files, else {folder, set, total}; the scan then runs
    // in the background and reports "sf_track", "sf_progress" and "sf_done".
    Json open(const std::filesystem::path& folder, int top = 5);
    // Ends the scan and any preview and forgets the folder's tracks.
    bool close();
    // False for an unknown key; else the excerpt is fetched and played in the background
    // ("sf_preview": loading, then playing or none).
    bool preview(const std::string& key);
    bool stop_preview();
    OriginalsAddition build_add(const std::vector<std::string>& ticked_keys,
                                const std::string& playlist, bool annotate) const;

    std::optional<std::filesystem::path> folder() const;
    std::vector<TrackEntry> tracks() const;

  private:
    void scan(long long token, std::vector<std::filesystem::path> files, int top);
    void fetch_and_play(long long token, SampleEntry sample);

    Deps deps_;
    // Guards the folder, the track list and what is published from a scan, so a close
    // that returned is never followed by an event of the scan it ended.
    mutable std::mutex tracks_mutex_;
    std::optional<std::filesystem::path> folder_;
    std::vector<TrackEntry> tracks_;
    std::atomic<long long> scan_token_{0};
    // Guards starting a player for a preview against a newer preview or a stop.
    std::mutex preview_mutex_;
    std::atomic<long long> preview_token_{0};
    // Last: joined first, while everything its threads use still exists.
    ThreadBag threads_;
};

}  // namespace korvel
