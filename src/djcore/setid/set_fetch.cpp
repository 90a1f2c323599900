/*
 * Turns a source into a SetInfo with local audio and metadata. A local path must be an existing
 * file and is probed with ffprobe for its duration. A URL gets its own cache folder named from a
 * hash of the URL. There yt-dlp fetches the audio and an info JSON, unless both are already
 * present, and the title, uploader, description, chapters, extractor and id are then read from
 * that JSON. Each use touches the folder's time, and trim_sets_cache keeps only the most recently
 * used folders. Download progress lines are parsed into fractions and remaining seconds for the
 * caller.
 */
#include "djcore/setid/set_fetch.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "djcore/common/error.hpp"
#include "djcore/common/numbers.hpp"
#include "djcore/common/unicode.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/files.hpp"
#include "djcore/tools/tool_paths.hpp"

namespace djcore::setid {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The "set." prefix is matched case-sensitively and the extension case-insensitively. Besides the
// three listed extensions, any extension that tools::has_audio_ext accepts counts.
bool is_set_audio(const std::string& name) {
    if (name.rfind("set.", 0) != 0) return false;
    const std::string low = lower_ascii(name);
    for (const char* ext : {".webm", ".mp4", ".aac"})
        if (low.ends_with(ext)) return true;
    return tools::has_audio_ext(low);
}

// A listing error gives no files. With several matches, the smallest path wins.
std::optional<fs::path> cached_audio(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (is_set_audio(e.path().filename().string())) found.push_back(e.path());
    if (found.empty()) return std::nullopt;
    return *std::min_element(found.begin(), found.end());
}

// A missing, unparsable or non-object file gives an empty object, so each lookup then finds
// nothing.
json read_info(const fs::path& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return json::object();
        json j = json::parse(in);
        return j.is_object() ? j : json::object();
    } catch (const std::exception&) {
        return json::object();
    }
}

// An empty string counts as absent, so callers' value_or fallbacks apply.
std::optional<std::string> text_of(const json& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// Chapters without a numeric start keep Chapter's default start, and a non-string title becomes
// empty.
std::vector<Chapter> chapters_of(const json& info) {
    std::vector<Chapter> out;
    const auto it = info.find("chapters");
    if (it == info.end() || !it->is_array()) return out;
    for (const auto& c : *it) {
        if (!c.is_object()) continue;
        Chapter ch;
        if (auto t = c.find("start_time"); t != c.end() && t->is_number())
            ch.start_time = t->get<double>();
        ch.title = c.value("title", json("")).is_string() ? c.value("title", std::string()) : "";
        out.push_back(std::move(ch));
    }
    return out;
}

// The output template writes set.<ext> and set.info.json into `dir`, the names that cached_audio
// and fetch_set look for.
std::vector<std::string> download_args(const fs::path& dir, const std::string& url,
                                       const std::optional<std::string>& cookies) {
    std::vector<std::string> args = {tools::YTDLP(),
                                     "--no-warnings",
                                     "--no-playlist",
                                     "--newline",
                                     "--progress",
                                     "-f",
                                     "bestaudio/best",
                                     "--write-info-json",
                                     "-R",
                                     "3",
                                     "--fragment-retries",
                                     "3",
                                     "--extractor-args",
                                     "youtube:player_client=web,tv,android"};
    const std::string ffmpeg = tools::FFMPEG();
    // Only an absolute ffmpeg path is passed on, as its folder.
    if (fs::path(ffmpeg).is_absolute()) {
        args.push_back("--ffmpeg-location");
        args.push_back(fs::path(ffmpeg).parent_path().string());
    }
    if (cookies) {
        args.push_back("--cookies-from-browser");
        args.push_back(*cookies);
    }
    args.push_back("-o");
    args.push_back((dir / "set.%(ext)s").string());
    args.push_back(url);
    return args;
}

}  // namespace

fs::path SETS_CACHE() {
    return platform::folders().legacy_support / "sets-cache";
}

bool is_url(std::string_view text) {
    const std::string t = strip(text);
    const std::string low = lower_ascii(t.substr(0, 8));
    if (low.rfind("http://", 0) != 0 && low.rfind("https://", 0) != 0) return false;
    return std::none_of(t.begin(), t.end(),
                        [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// A non-zero exit, unparsable output or exception gives 0, the value merge_hits treats as an
// unknown duration.
double probe_duration(const fs::path& path) {
    try {
        const auto r =
            process::_run({tools::FFPROBE(), "-v", "error", "-show_entries", "format=duration",
                           "-of", "default=nw=1:nk=1", fs::absolute(path).string()},
                          {.timeout = 60});
        if (r.returncode != 0) return 0.0;
        return parse_double(strip(r.out)).value_or(0.0);
    } catch (const std::exception&) {
        return 0.0;
    }
}

// SHA-1 of the trimmed URL, first six bytes as twelve hex characters. Surrounding spaces therefore
// map to the same folder.
std::string set_cache_name(std::string_view url) {
    const std::string text = strip(url);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < 6 && i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Needs at least two colon-separated digit groups: "1:02:03" gives (1·60+2)·60+3 = 3723. "45",
// "1::2" and "1:a" give nothing.
std::optional<double> parse_clock_seconds(std::string_view text) {
    double total = 0;
    int parts = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto colon = text.find(':', from);
        const auto part = text.substr(from, colon == std::string_view::npos ? colon : colon - from);
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        total = total * 60 + static_cast<double>(*parse_int(part));
        ++parts;
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (parts < 2) return std::nullopt;
    return total;
}

// "[download]  42.5% of ~ 10.00MiB at 1.2MiB/s ETA 01:23" gives fraction 0.425 and 83 s remaining.
// An ETA that is not a clock leaves the remaining time empty.
std::optional<DownloadProgress> parse_download_progress(const std::string& line) {
    static const Regex re(
        R"(\[download\]\s+(\d+(?:\.\d+)?)%\s+of\s+~?\s*\S+(?:\s+at\s+\S+)?(?:\s+ETA\s+(\S+))?)");
    const auto m = re.search(to_ustr(line));
    if (!m) return std::nullopt;
    const auto pct = parse_double(to_utf8(*m->groups[1]));
    if (!pct) return std::nullopt;
    DownloadProgress p{*pct / 100.0, std::nullopt};
    if (m->groups[2]) p.remaining = parse_clock_seconds(to_utf8(*m->groups[2]));
    return p;
}

// Folders are sorted newest first by write time. The first `keep` are kept and the rest removed,
// with a negative `keep` counted as 0. Errors are swallowed and plain files are left alone.
void trim_sets_cache(const fs::path& cache, int keep) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> dirs;
    for (const auto& e : fs::directory_iterator(cache, ec)) {
        if (!e.is_directory(ec)) continue;
        dirs.emplace_back(fs::last_write_time(e.path(), ec), e.path());
    }
    std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < dirs.size(); ++i)
        fs::remove_all(dirs[i].second, ec);
}

SetInfo fetch_set(const std::string& source, const LogFn& log,
                  const std::optional<std::string>& cookies_browser, const FractionFn& progress) {
    const std::string src = strip(source);
    // Anything that is not a URL is taken as a path, with the home folder expanded. An empty or
    // missing file throws NotFound.
    if (!is_url(src)) {
        const fs::path path = platform::expand_home(src);
        std::error_code ec;
        if (src.empty() || !fs::is_regular_file(path, ec))
            throw Error(ErrorKind::NotFound, "Bestand niet gevonden: " + src);
        SetInfo info;
        info.audio = fs::absolute(path);
        info.title = path.stem().string();
        info.duration = probe_duration(info.audio);
        return info;
    }

    const fs::path dir = SETS_CACHE() / set_cache_name(src);
    fs::create_directories(dir);
    auto audio = cached_audio(dir);
    std::error_code ec;
    // A cache hit needs both the audio and the info JSON; otherwise the download runs again.
    if (audio && fs::exists(dir / "set.info.json", ec)) {
        log("Set stond al in de cache.");
    } else {
        log("Set ophalen (audio + beschrijving)…");
        std::string last_error;
        const int code =
            process::_stream(download_args(dir, src, cookies_browser), log,
                             {.on_line = [&](const std::string& line) {
                                 // Progress lines go to the callback. Any other line containing
                                 // "error" in any case is remembered, trimmed and cut to 200; the
                                 // last one goes into the failure message.
                                 if (const auto p = parse_download_progress(line)) {
                                     if (progress) progress(p->fraction, p->remaining);
                                 } else if (lower_ascii(line).find("error") != std::string::npos) {
                                     last_error = ucut(strip(line), 200);
                                 }
                             }});
        audio = cached_audio(dir);
        // A non-zero exit code or no matching audio file afterwards both count as failure.
        if (code != 0 || !audio)
            throw Error(ErrorKind::ToolFailed,
                        "Ophalen mislukt: " + (last_error.empty() ? "onbekende fout" : last_error));
        if (progress) progress(1.0, 0.0);
    }
    // Touching the folder on hit and download alike marks it most recently used before trimming,
    // so trimming never removes the set in use.
    fs::last_write_time(dir, fs::file_time_type::clock::now(), ec);
    trim_sets_cache(SETS_CACHE());

    const json meta = read_info(dir / "set.info.json");
    SetInfo info;
    info.audio = *audio;
    const auto it = meta.find("duration");
    // The JSON duration is preferred; otherwise the file is probed.
    info.duration =
        it != meta.end() && it->is_number() ? it->get<double>() : probe_duration(*audio);
    // Without a title the folder's hash name is used. The uploader falls back to "channel", and
    // "extractor_key" is preferred to "extractor".
    info.title = text_of(meta, "title").value_or(dir.filename().string());
    info.uploader = text_of(meta, "uploader");
    if (!info.uploader) info.uploader = text_of(meta, "channel");
    info.description = text_of(meta, "description").value_or("");
    info.chapters = chapters_of(meta);
    info.url = src;
    auto extractor = text_of(meta, "extractor_key");
    if (!extractor) extractor = text_of(meta, "extractor");
    info.extractor = lower_ascii(extractor.value_or(""));
    // An id given as string or as integer is stored as text either way.
    if (const auto id = meta.find("id"); id != meta.end()) {
        if (id->is_string()) info.track_id = id->get<std::string>();
        if (id->is_number_integer()) info.track_id = std::to_string(id->get<long long>());
    }
    info.cache_dir = dir;
    return info;
}

}  // namespace djcore::setid
