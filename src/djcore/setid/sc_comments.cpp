/*
 * Reads listeners' comments on a SoundCloud track. The client id comes from files in the
 * downloader's SoundCloud cache folder. With it, comment pages are requested and each entry
 * becomes a CommentRecord with whatever timestamp, body and username it holds. Paging follows the
 * API's next link, and the client id is added again when that link lacks it.
 */
#include "djcore/setid/sc_comments.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "djcore/common/environment.hpp"
#include "djcore/net/http.hpp"
#include "djcore/platform/platform.hpp"

namespace djcore::setid {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// XDG_CACHE_HOME is used only when it is an absolute path; otherwise the home folder's .cache is
// used.
fs::path ytdlp_soundcloud_cache() {
    const auto xdg = env_var("XDG_CACHE_HOME");
    const fs::path cache =
        xdg && fs::path(*xdg).is_absolute() ? fs::path(*xdg) : platform::folders().home / ".cache";
    return cache / "yt-dlp" / "soundcloud";
}

}  // namespace

// Files whose name starts with "client_id" are read in sorted order. A file holds either a bare
// JSON string or an object with it under "data". Strings of eight characters or fewer are passed
// over, and a folder that cannot be listed gives nothing.
std::optional<std::string> _sc_client_id() {
    std::vector<fs::path> files;
    try {
        for (const auto& e : fs::directory_iterator(ytdlp_soundcloud_cache())) {
            if (e.path().filename().string().rfind("client_id", 0) == 0) files.push_back(e.path());
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        json j;
        try {
            std::ifstream in(f, std::ios::binary);
            j = json::parse(in);
        } catch (const std::exception&) {
            return std::nullopt;  // one bad file ends the search
        }
        const json value = j.is_object() ? j.value("data", json()) : j;
        if (value.is_string() && value.get<std::string>().size() > 8)
            return value.get<std::string>();
    }
    return std::nullopt;
}

std::vector<CommentRecord> fetch_sc_comments(const std::string& track_id, const LogFn& log,
                                             int max_pages) {
    std::vector<CommentRecord> out;
    const auto client_id = _sc_client_id();
    if (!client_id || track_id.empty()) return out;
    std::string url = std::string(SC_API_BASE) + "/tracks/" + track_id +
                      "/comments?client_id=" + *client_id + "&limit=200&threaded=0";
    for (int page = 0; page < max_pages; ++page) {
        json body;
        try {
            body = json::parse(net::get(url, 30.0).body);
            for (const auto& c : body.value("collection", json::array())) {
                CommentRecord r;
                // Fields that are missing or of another type leave the record's defaults, and each
                // comment is kept even without a body.
                if (c.contains("timestamp") && c["timestamp"].is_number()) {
                    r.t_ms = c["timestamp"].get<long long>();
                }
                if (c.contains("body") && c["body"].is_string())
                    r.body = c["body"].get<std::string>();
                if (c.contains("user") && c["user"].is_object() && c["user"].contains("username") &&
                    c["user"]["username"].is_string()) {
                    r.user = c["user"]["username"].get<std::string>();
                }
                out.push_back(std::move(r));
            }
        } catch (const std::exception& e) {
            // A request or parse error on any page is logged and ends paging, keeping the comments
            // already collected.
            log(std::string("  reacties ophalen mislukt: ") + e.what());
            break;
        }
        const json next = body.value("next_href", json());
        // A missing or empty next link means the last page was read.
        if (!next.is_string() || next.get<std::string>().empty()) break;
        url = next.get<std::string>();
        // Appends the id with "&" when the link already has a query and with "?" otherwise.
        if (url.find("client_id=") == std::string::npos) {
            url += (url.find('?') != std::string::npos ? "&" : "?") + std::string("client_id=") +
                   *client_id;
        }
    }
    return out;
}

}  // namespace djcore::setid
