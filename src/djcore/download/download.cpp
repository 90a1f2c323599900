/*
 * Downloads each requested track into one folder and reports the outcome. download_all runs
 * download_one per request, counts Ok, Skip and everything else as a failure, and keeps failed
 * requests with their messages. download_one sends direct links to _download_direct. Otherwise it
 * fills in the artist and title, skips tracks that already exist, and tries Deezer (when enabled),
 * then YouTube, then SoundCloud through _search_download. Every successful yt-dlp download passes
 * through finish_download, which tags the file and then calls _cleanup to delete other files that
 * share its base name.
 */
#include "djcore/download/download.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "djcore/common/quiet_fs.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/download/names.hpp"
#include "djcore/download/rank.hpp"
#include "djcore/download/ytdlp.hpp"
#include "djcore/spotify/pages.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/writers.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::download {

namespace fs = std::filesystem;

namespace {

// Tags and clean-up after a successful download.
void finish_download(const fs::path& folder, const std::string& base, const std::string& format,
                     const std::string& artist, const std::string& title,
                     const std::string& source) {
    // Expects the finished file to be named base.format. A failure to write the title and artist
    // is swallowed, but an exception from _tag_source or _cleanup still leaves this function.
    const fs::path target = folder / (base + "." + format);
    try {
        tags::_tag_title_artist(target, artist, title);
    } catch (const std::exception&) {
        // Tags are a courtesy here; the download itself is good.
    }
    tags::_tag_source(target, source);
    // Passing the target as `keep` deletes leftovers with the same base, such as other extensions,
    // while the finished file stays.
    _cleanup(folder, base, target);
}

}  // namespace

std::string_view status_text(DownloadStatus status) {
    switch (status) {
        case DownloadStatus::Ok:
            return "ok";
        case DownloadStatus::Skip:
            return "skip";
        case DownloadStatus::Fail:
            return "fail";
        case DownloadStatus::NoMatch:
            return "nomatch";
    }
    // Reached only for a value outside the four enumerators.
    return "fail";
}

void _cleanup(const fs::path& folder, const std::string& base,
              const std::optional<fs::path>& keep) {
    std::error_code ec;
    const std::string prefix = base + ".";
    const auto keep_abs = keep ? fs::absolute(*keep, ec) : fs::path();
    // With an error code, a folder that cannot be opened gives an empty loop, so nothing is
    // removed.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // The name must start with "base." and have at least one more character: for base "A - B",
        // "A - B.mp3" matches, while "A - B (Live).mp3" and a bare "A - B." do not.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (keep && fs::absolute(e.path(), ec) == keep_abs) continue;
        std::error_code rm;
        fs::remove(e.path(), rm);
    }
}

bool _already_in_dir(const fs::path& folder, const std::string& artist, const std::string& title) {
    // An empty key returns false. Because _norm_track keeps only ASCII letters and digits, a name
    // made only of other scripts can never be found here.
    const std::string want = _norm_track(artist, title);
    if (want.empty() || !djcore::exists_quietly(folder)) return false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!tools::has_audio_ext_any_case(name)) continue;
        const std::string stem = e.path().stem().string();
        // The stem is keyed with an empty artist, and this still meets the artist-plus-title key.
        // A stem "Daft Punk - One More Time (Radio Edit)" gives "daft punk one more time", the
        // same key as artist "Daft Punk" and title "One More Time".
        if (_norm_track("", tags::strip_order_prefix(stem)) == want) return true;
    }
    return false;
}

DownloadResult _search_download(const SearchSite& site, const std::string& artist,
                                const std::string& title, const std::string& base,
                                const fs::path& folder, const DownloadOptions& options,
                                std::optional<double> duration) {
    std::string term = artist.empty() ? title : artist + " " + title;
    term = strip(term);
    // Only the YouTube search gets " audio" appended; SoundCloud receives the plain stripped term.
    if (site.prefix == YOUTUBE.prefix) term += " audio";
    // Candidates come back best score first, and each is tried in that order until one downloads.
    const auto ranked =
        _rank_candidates(ytdlp_search(std::string(site.prefix), term), artist, title, duration);
    const std::string label(site.label);
    if (ranked.empty()) return {DownloadStatus::NoMatch, base, "no " + label + " results"};
    std::optional<std::string> last_error;
    for (const auto& c : ranked) {
        // A candidate without a URL is addressed as a YouTube watch page built from its id.
        const std::string url = c.url.empty() ? "https://www.youtube.com/watch?v=" + c.id : c.url;
        auto error = _ytdlp_download(url, folder, base, options.format, options.bitrate,
                                     options.cookie_browser);
        if (!error) {
            finish_download(folder, base, options.format, artist, title, std::string(site.source));
            return {DownloadStatus::Ok, base, std::nullopt};
        }
        // Removes partial files of this base after each failed attempt, so the next candidate
        // starts with an empty slot.
        _cleanup(folder, base);
        // Empty error strings never overwrite an earlier message, so the last non-empty one is
        // reported.
        if (!error->empty()) last_error = error;
    }
    return {DownloadStatus::Fail, base, last_error.value_or("no working " + label + " source")};
}

DownloadResult _download_direct(const input::TrackRequest& request, const fs::path& folder,
                                const DownloadOptions& options, const LogFn& log) {
    const std::string url = request.url.value_or("");
    const std::string source = request.direct_source.value_or("");
    // A Deezer link never falls back to yt-dlp: it either goes to the Deezer downloader or fails.
    // Exceptions become a Fail named by the URL.
    if (source == "deezer") {
        if (options.deezer == nullptr) {
            return {DownloadStatus::Fail, url,
                    "deezer error: the Deezer downloader is not available in this build"};
        }
        try {
            return options.deezer->download_url(url, folder, log);
        } catch (const std::exception& e) {
            return {DownloadStatus::Fail, url, std::string("deezer error: ") + e.what()};
        }
    }
    const LinkMeta meta = ytdlp_link_meta(url);
    std::string title = meta.title.value_or("");
    if (title.empty()) {
        std::string trimmed = url;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
        title = trimmed.substr(trimmed.find_last_of('/') + 1);
    }
    const std::string artist = meta.artist.value_or("");
    const std::string base = base_name(artist, title);
    // Only the chosen format's file is checked here, while download_one also looks for .m4a and
    // .flac.
    if (djcore::exists_quietly(folder / (base + "." + options.format)) ||
        _already_in_dir(folder, artist, title)) {
        return {DownloadStatus::Skip, base, std::nullopt};
    }
    if (auto error = _ytdlp_download(url, folder, base, options.format, options.bitrate,
                                     options.cookie_browser)) {
        _cleanup(folder, base);
        return {DownloadStatus::Fail, base, *error};
    }
    finish_download(folder, base, options.format, artist, title, source);
    return {DownloadStatus::Ok, base, std::nullopt};
}

DownloadResult download_one(const input::TrackRequest& request, const fs::path& folder,
                            const DownloadOptions& options, const LogFn& log) {
    // Any request with a direct source takes the link path, whatever artist or title it carries.
    if (request.direct_source) return _download_direct(request, folder, options, log);

    std::string artist = request.artist.value_or("");
    std::string title = request.title.value_or("");
    // Spotify is asked only when the title is missing and an id exists. A lookup exception ends
    // the request as a Fail named by the id.
    if (title.empty() && request.id) {
        try {
            const auto [a, t] = spotify::track_info(*request.id);
            artist = a.value_or("");
            title = t.value_or("");
        } catch (const std::exception& e) {
            return {DownloadStatus::Fail, *request.id, std::string("metadata error: ") + e.what()};
        }
    }
    // The name falls back to "?" when there is no id either.
    if (title.empty()) return {DownloadStatus::Fail, request.id.value_or("?"), "no title"};

    const std::string base = base_name(artist, title);
    // With format "mp3", existing "base.mp3", "base.m4a" or "base.flac" files each count as
    // already downloaded.
    for (const std::string& ext : {options.format, std::string("m4a"), std::string("flac")}) {
        if (djcore::exists_quietly(folder / (base + "." + ext)))
            return {DownloadStatus::Skip, base, std::nullopt};
    }
    if (_already_in_dir(folder, artist, title)) return {DownloadStatus::Skip, base, std::nullopt};

    std::optional<double> duration;
    // A duration of 0 is treated as unknown, so the ranking applies no duration bonus or penalty.
    if (request.duration && *request.duration != 0) duration = request.duration;

    if (options.deezer != nullptr && options.search_deezer_first) {
        // A copy carries the resolved artist and title, so a track known only by its Spotify id
        // reaches Deezer with names.
        input::TrackRequest looked_up = request;
        looked_up.artist = artist;
        looked_up.title = title;
        DownloadResult dz;
        try {
            dz = options.deezer->download_one(looked_up, folder, log);
        } catch (const std::exception& e) {
            dz = {DownloadStatus::Fail, base, std::string("deezer error: ") + e.what()};
        }
        // Only Ok and Skip end the chain; Fail and NoMatch are logged and fall through to YouTube.
        if (dz.status == DownloadStatus::Ok || dz.status == DownloadStatus::Skip) return dz;
        log("  " +
            (dz.status == DownloadStatus::NoMatch
                 ? std::string("not on Deezer")
                 : "Deezer failed (" + dz.error.value_or("") + ")") +
            " → YouTube: " + base);
    }

    const auto yt = _search_download(YOUTUBE, artist, title, base, folder, options, duration);
    // A YouTube NoMatch still goes on to SoundCloud, just like a YouTube Fail.
    if (yt.status == DownloadStatus::Ok) return yt;
    log("  YouTube " +
        (yt.status == DownloadStatus::NoMatch ? std::string("empty")
                                              : "failed (" + yt.error.value_or("") + ")") +
        " → SoundCloud: " + base);
    const auto sc = _search_download(SOUNDCLOUD, artist, title, base, folder, options, duration);
    if (sc.status == DownloadStatus::Ok) return sc;
    // When both sites fail, the result is a Fail that carries both messages, e.g. "YT: no YouTube
    // results | SC: …".
    return {DownloadStatus::Fail, base,
            "YT: " + yt.error.value_or("") + " | SC: " + sc.error.value_or("")};
}

DownloadSummary download_all(const std::vector<input::TrackRequest>& requests,
                             const fs::path& folder, const DownloadOptions& options,
                             const LogFn& log, const ProgressFn& progress) {
    // This overload throws if the folder cannot be created, so no request is tried.
    fs::create_directories(folder);
    DownloadSummary s;
    const int n = static_cast<int>(requests.size());
    for (int i = 0; i < n; ++i) {
        const auto& request = requests[static_cast<std::size_t>(i)];
        const DownloadResult r = download_one(request, folder, options, log);
        if (r.status == DownloadStatus::Ok) {
            ++s.ok;
            log(fmt::format("[{}/{}] OK  {}", i + 1, n, r.name));
        } else if (r.status == DownloadStatus::Skip) {
            ++s.skip;
            log(fmt::format("[{}/{}] already exists  {}", i + 1, n, r.name));
        } else {
            ++s.fail;
            log(fmt::format("[{}/{}] FAILED  {}  ({})", i + 1, n, r.name, r.error.value_or("")));
            s.failures.emplace_back(request, r.error.value_or(""));
        }
        // Progress is reported after each track with a 1-based count, e.g. (3, 10) after the
        // third.
        if (progress) progress(i + 1, n);
    }
    return s;
}

}  // namespace djcore::download
