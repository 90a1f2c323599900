/*
 * Answers the originals search for one track by asking Genius, then MusicBrainz, and merging and
 * ranking their records. The ranked list is cached under the normalised artist and title. Previews
 * are excerpts that an external yt-dlp process downloads into preview_dir(), named from a hash of
 * the same normalised key, and reused while a file larger than 1 KiB exists.
 */
#include "djcore/samples_source/samples_source.hpp"

#include <fmt/format.h>

#include "djcore/common/utf8.hpp"
#include "djcore/net/http.hpp"
#include "djcore/process/process.hpp"
#include "djcore/samples_source/genius.hpp"
#include "djcore/samples_source/lookup_cache.hpp"
#include "djcore/samples_source/musicbrainz.hpp"
#include "djcore/samples_source/services.hpp"

namespace djcore::samples_source {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 4> PREVIEW_ENDINGS = {".m4a", ".mp3", ".opus", ".webm"};
constexpr double PREVIEW_TIMEOUT_S = 120.0;

void say(const LogFn& log, const std::string& line) {
    if (log) log(line);
}

std::optional<fs::path> usable_preview(const fs::path& base) {
    for (const char* ending : PREVIEW_ENDINGS) {
        fs::path file = base;
        file += ending;
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        // Files of 1 KiB or less count as absent; the endings are tried in PREVIEW_ENDINGS order
        // and the first large enough file wins.
        if (!ec && size > 1024) return file;
    }
    return std::nullopt;
}

}  // namespace

std::vector<SampleRecord> find_samples(const std::string& artist, const std::string& title, int top,
                                       const LogFn& log) {
    // Normalising both parts lets spellings that differ only in case or punctuation share one
    // cache entry.
    const std::string key = _norm(artist) + "|" + _norm(title);
    std::vector<SampleRecord> ranked;
    if (const auto cached = cache_get("samples", key, SAMPLES_MAX_AGE_S);
        cached && cached->is_array()) {
        for (const auto& j : *cached) ranked.push_back(record_from_json(j));
        // Stored lists are already ranked and not truncated, so one entry serves any top.
        return originals_first(ranked, top);
    }
    bool answered = true;
    std::vector<SampleRecord> genius;
    try {
        // A song that is not found leaves answered true, so an empty result is cached like any
        // other answer; only an exception marks the look-up as unanswered.
        if (const auto id = genius_song_id(artist, title)) genius = genius_song_records(*id);
    } catch (const std::exception& e) {
        answered = false;
        say(log, fmt::format("  Genius skipped ({}): {}", title, e.what()));
    }
    std::vector<SampleRecord> musicbrainz;
    try {
        if (const auto id = mb_recording_id(artist, title)) musicbrainz = mb_sample_records(*id);
    } catch (const std::exception& e) {
        answered = false;
        say(log, fmt::format("  MusicBrainz skipped ({}): {}", title, e.what()));
    }
    // Genius comes first in the merge, so its record is the one kept for a duplicate, and
    // MusicBrainz only fills gaps and adds its source.
    ranked = rank_records(_merge({genius, musicbrainz}));
    if (answered) {
        nlohmann::ordered_json stored = nlohmann::ordered_json::array();
        for (const auto& r : ranked) stored.push_back(record_json(r));
        cache_put("samples", key, stored);
    }
    return originals_first(ranked, top);
}

std::string whosampled_url(const std::string& artist, const std::string& title) {
    return service_config().whosampled +
           "/search/?q=" + net::percent_encode(strip(artist + " " + title));
}

std::optional<fs::path> fetch_preview(const std::string& artist, const std::string& title,
                                      const std::string& ytdlp, const std::string& ffmpeg,
                                      int seconds, const LogFn& log) {
    const fs::path base =
        preview_dir() / sha1_hex(_norm(artist) + "|" + _norm(title)).substr(0, 16);
    if (auto found = usable_preview(base)) return found;
    // yt-dlp is given ffmpeg's folder, e.g. "/opt/bin/ffmpeg" gives "/opt/bin"; a bare name such
    // as "ffmpeg" has no parent and is passed as given.
    const fs::path ffmpeg_folder = fs::path(ffmpeg).parent_path();
    // The output template lets yt-dlp add its own extension to base, which is why usable_preview
    // tries several endings. With seconds 45 the section is "*0-45".
    const std::vector<std::string> argv = {
        ytdlp,
        "-f",
        "bestaudio/best",
        "--no-playlist",
        "--download-sections",
        fmt::format("*0-{}", seconds),
        "--force-keyframes-at-cuts",
        "--ffmpeg-location",
        ffmpeg_folder.empty() ? ffmpeg : ffmpeg_folder.string(),
        "-x",
        "--audio-format",
        "m4a",
        "-o",
        base.string() + ".%(ext)s",
        "ytsearch1:" + strip(artist + " " + title) + " audio",
    };
    try {
        fs::create_directories(preview_dir());
        process::_run(argv, {.timeout = PREVIEW_TIMEOUT_S});
    } catch (const std::exception& e) {
        say(log, fmt::format("  preview failed ({}): {}", title, e.what()));
        return std::nullopt;
    }
    if (auto found = usable_preview(base)) return found;
    say(log, fmt::format("  no preview found ({})", title));
    return std::nullopt;
}

}  // namespace djcore::samples_source
