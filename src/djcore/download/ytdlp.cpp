/*
 * Builds and runs yt-dlp command lines through the process layer: a flat search whose output the
 * ranking code parses, a metadata probe of one link, and the audio download. Each runner catches
 * exceptions from the process layer and returns an empty candidate list, an empty metadata record
 * or an error string instead. The download's argument list is built on its own by
 * ytdlp_download_args, and _ytdlp_download judges success by the file it expects at
 * folder/base.<format>, not by exit status alone.
 */
#include "djcore/download/ytdlp.hpp"

#include <sstream>

#include "djcore/common/numbers.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::download {

namespace fs = std::filesystem;

std::vector<Candidate> ytdlp_search(const std::string& prefix, const std::string& term) {
    try {
        // The query is the prefix plus "5:" plus the term, so a "ytsearch" prefix asks for five
        // hits. SEARCH_TEMPLATE prints one tab-separated line per hit for parse_candidates to
        // split. The exit status is not checked: whatever was printed is parsed.
        const auto r = process::_run({tools::YTDLP(), "--no-warnings", "--flat-playlist", "--print",
                                      SEARCH_TEMPLATE, prefix + "5:" + term},
                                     {.timeout = 120, .cancellable = true});
        return parse_candidates(r.out);
    } catch (const std::exception&) {
        // Any exception from the run yields no candidates rather than an error.
        return {};
    }
}

LinkMeta ytdlp_link_meta(const std::string& url) {
    LinkMeta meta;
    try {
        const auto r = process::_run(
            {tools::YTDLP(), "--no-warnings", "--no-playlist", "--skip-download", "--print",
             "%(artist,uploader,channel)s\t%(track,title)s\t%(duration)s", url},
            {.timeout = 120, .cancellable = true});
        // A failed probe keeps every field empty instead of parsing an error message as metadata.
        if (r.returncode != 0) return meta;
        std::istringstream in(r.out);
        std::string line;
        std::getline(in, line);
        std::vector<std::string> f;
        std::size_t start = 0;
        // Splits the first output line into exactly three fields, so the indexing below always has
        // f[0] to f[2]. A missing tab leaves the later fields empty: "Artist\tTitle" gives f[2] =
        // "", so the duration stays unset.
        for (int i = 0; i < 3; ++i) {
            const auto tab = line.find('\t', start);
            f.push_back(
                line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            start = tab == std::string::npos ? line.size() : tab + 1;
        }
        const std::string artist = strip(f[0]), title = strip(f[1]);
        // yt-dlp prints "NA" for a field it does not know.
        if (!artist.empty() && artist != "NA") meta.artist = artist;
        if (!title.empty() && title != "NA") meta.title = title;
        if (auto d = parse_double(f[2])) meta.duration = *d;
    } catch (const std::exception&) {
    }
    return meta;
}

std::vector<std::string> ytdlp_download_args(const std::string& ytdlp, const std::string& ffmpeg,
                                             const fs::path& folder, const std::string& base,
                                             const std::string& format, const std::string& bitrate,
                                             const std::optional<std::string>& cookie_browser,
                                             const std::string& url) {
    std::vector<std::string> args = {ytdlp,
                                     "-q",
                                     "--no-warnings",
                                     "--no-playlist",
                                     "-f",
                                     "bestaudio/best",
                                     "-x",
                                     "--audio-format",
                                     format,
                                     "--audio-quality",
                                     bitrate,
                                     "--embed-thumbnail",
                                     "--add-metadata",
                                     "-R",
                                     "3",
                                     "--fragment-retries",
                                     "3",
                                     "--extractor-args",
                                     "youtube:player_client=web,tv,android"};
    // A bare or relative ffmpeg name gives no usable folder, so --ffmpeg-location is passed only
    // for an absolute path, as that path's parent directory.
    if (fs::path(ffmpeg).is_absolute()) {
        args.push_back("--ffmpeg-location");
        args.push_back(fs::path(ffmpeg).parent_path().string());
    }
    // With browser cookies there is no age filter. Without them the match filter skips videos
    // whose age_limit is 18 or more, and "<?" lets videos with no age_limit through.
    if (cookie_browser) {
        args.push_back("--cookies-from-browser");
        args.push_back(*cookie_browser);
    } else {
        args.push_back("--match-filter");
        args.push_back("age_limit<?18");
    }
    args.push_back("-o");
    // yt-dlp fills in %(ext)s. After extraction to `format`, the file is expected at
    // folder/base.<format>, which _ytdlp_download checks.
    args.push_back(folder.string() + "/" + base + ".%(ext)s");
    args.push_back(url);
    return args;
}

std::optional<std::string> _ytdlp_download(const std::string& url, const fs::path& folder,
                                           const std::string& base, const std::string& format,
                                           const std::string& bitrate,
                                           const std::optional<std::string>& cookie_browser) {
    std::string error;
    try {
        const auto r =
            process::_run(ytdlp_download_args(tools::YTDLP(), tools::FFMPEG(), folder, base, format,
                                              bitrate, cookie_browser, url),
                          {.cancellable = true});
        const fs::path target = folder / (base + "." + format);
        std::error_code ec;
        // A run that exits 0 but leaves no file, or a file of 100 000 bytes or less, counts as
        // failed. The error code makes a missing file read as absent instead of throwing.
        if (r.returncode == 0 && fs::exists(target, ec) && fs::file_size(target, ec) > 100000) {
            return std::nullopt;
        }
        error = last_line(r.err);
    } catch (const std::exception& e) {
        error = e.what();
    }
    // An empty message, for example from a run with no stderr line, becomes "unknown error", so a
    // failure never returns an empty string.
    error = ucut(error, 200);
    return error.empty() ? std::string("unknown error") : error;
}

}  // namespace djcore::download
