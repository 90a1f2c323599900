/*
 * Locates the yt-dlp that the engine runs, reports it as JSON, and installs the latest release.
 * ytdlp_found searches in a fixed order: the user's copy under TOOLS_DIR, then the resource
 * folder's bundled copy, then PATH. ytdlp_path, apply_tool_paths, versions and status all go
 * through that search. install_ytdlp downloads the platform's asset to a ".download" file beside
 * YTDLP_BIN and checks its SHA-256 against the release's list. It then makes the file executable
 * and confirms that it runs. Only after that is the file renamed over YTDLP_BIN and the engine
 * re-pointed. Any failure removes the downloaded file and returns nothing, so the yt-dlp in use
 * stays in place.
 */
#include "korvel/dltools/dltools.hpp"

#include <cstdlib>
#include <fstream>

#include "djcore/common/atomic_file.hpp"
#include "djcore/common/quiet_fs.hpp"
#include "djcore/common/utf8.hpp"
#include "djcore/net/http.hpp"
#include "djcore/platform/platform.hpp"
#include "djcore/process/child_process.hpp"
#include "djcore/process/process.hpp"
#include "djcore/tools/python_env.hpp"
#include "djcore/tools/tool_paths.hpp"
#include "korvel/constants.hpp"
#include "korvel/dltools/ytdlp_release.hpp"
#include "korvel/runtime/sha256.hpp"

namespace korvel::dltools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// This limit bounds each `--version` run, so a program that hangs cannot block versions() or the
// install check for long.
constexpr double VERSION_TIMEOUT_S = 20;
// With a streamed body a connect and stall limit, so a slow line still finishes.
constexpr double YTDLP_DOWNLOAD_TIMEOUT_S = 60;

// The headers are built once and the same object is passed to both release downloads.
const djcore::net::Headers& release_headers() {
    static const djcore::net::Headers h = {{"User-Agent", "Korvel-DJ"}};
    return h;
}

// Any non-empty value of the variable turns the bundled copy off; leaving it unset or empty keeps
// the bundled copy allowed.
bool bundled_allowed() {
    const char* v = std::getenv("KORVEL_NO_BUNDLED_YTDLP");
    return v == nullptr || *v == '\0';
}

const char* origin_name(Origin o) {
    switch (o) {
        case Origin::Installed:
            return "installed";
        case Origin::Bundled:
            return "bundled";
        case Origin::System:
            return "system";
    }
    // This line covers an Origin value outside the three named cases, which an enum class can
    // still hold after a cast.
    return "system";
}

}  // namespace

fs::path YTDLP_BIN() {
    return TOOLS_DIR() / "yt-dlp";
}

// An installed copy wins over a bundled one when both exist. PATH is searched only when neither
// file is present.
std::optional<Found> ytdlp_found() {
    if (djcore::is_file_quietly(YTDLP_BIN())) return Found{YTDLP_BIN(), Origin::Installed};
    const fs::path bundled = djcore::tools::_resource_dir() / "bin" / "yt-dlp";
    if (bundled_allowed() && djcore::is_file_quietly(bundled))
        return Found{bundled, Origin::Bundled};
    if (auto p = djcore::process::find_program("yt-dlp")) return Found{*p, Origin::System};
    return std::nullopt;
}

std::optional<fs::path> ytdlp_path() {
    if (auto f = ytdlp_found()) return f->path;
    return std::nullopt;
}

// A non-zero exit and empty output both count as no version. For example, exit 0 with only a
// newline strips to "" and yields nothing.
std::optional<std::string> ytdlp_version(const fs::path& path) {
    try {
        const auto r =
            djcore::process::_run({path.string(), "--version"}, {.timeout = VERSION_TIMEOUT_S});
        const std::string v = djcore::strip(r.out);
        if (r.returncode == 0 && !v.empty()) return v;
    } catch (const std::exception&) {
        // A program that cannot be started has no version; the caller says what that means.
    }
    return std::nullopt;
}

void apply_tool_paths() {
    // A yt-dlp on PATH is what the engine resolved by itself at load; only an installed or
    // bundled program has to be pointed at.
    const auto f = ytdlp_found();
    // A program found on PATH leaves the engine's own path alone. A missing program changes
    // nothing either.
    if (f && f->origin != Origin::System) djcore::tools::set_YTDLP(f->path.string());
}

json versions() {
    const auto p = ytdlp_path();
    // yt-dlp is run only when one was found. A found program that reports no version gives null.
    const auto v = p ? ytdlp_version(*p) : std::nullopt;
    return {{"ytdlp", v ? json(*v) : json()}};
}

// Nothing is run here. links_ready equals installed, and bundled is derived from the origin.
json status() {
    const auto f = ytdlp_found();
    return {{"ytdlp",
             {{"installed", f.has_value()},
              {"path", f ? json(f->path.string()) : json()},
              {"bundled", f && f->origin == Origin::Bundled},
              {"origin", f ? json(origin_name(f->origin)) : json()}}},
            {"links_ready", f.has_value()}};
}

namespace {

// Errors from the filesystem calls here (create_directories, permissions, rename) are not caught
// locally. They propagate to install_ytdlp, which removes the download.
std::optional<std::string> install_steps(const fs::path& download, const djcore::LogFn& log) {
    const fs::path tools = TOOLS_DIR();
    fs::create_directories(tools);
    const fs::path sums = tools / CHECKSUMS_NAME;
    // On Linux the asset choice depends on whether a Python 3.10 or later is found.
    const std::string asset =
        ytdlp_asset(djcore::platform::current_os(), djcore::platform::machine_name(),
                    djcore::tools::_find_python_ge310().has_value());
    log("Fetching yt-dlp (" + asset +
        ") from the yt-dlp project's releases on GitHub (latest "
        "release)…");
    try {
        // The asset and the checksum list come from the same latest-release folder. A failure
        // fetching either one removes both files.
        djcore::net::download_to_file(std::string(RELEASE_URL) + asset, download, release_headers(),
                                      YTDLP_DOWNLOAD_TIMEOUT_S);
        djcore::net::download_to_file(std::string(RELEASE_URL) + CHECKSUMS_NAME, sums,
                                      release_headers(), YTDLP_DOWNLOAD_TIMEOUT_S);
    } catch (const std::exception& e) {
        log(std::string("Download failed: ") + e.what());
        djcore::remove_quietly(download);
        djcore::remove_quietly(sums);
        return std::nullopt;
    }
    // A list that does not name the asset counts the same as a digest that differs.
    const auto expected = expected_digest(djcore::read_file(sums), asset);
    if (!expected || runtime::sha256_of_file(download) != *expected) {
        log("Checksum mismatch — the download was discarded.");
        djcore::remove_quietly(download);
        return std::nullopt;
    }
    // The three execute bits are added, and the file's other permission bits are kept.
    fs::permissions(download,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    djcore::platform::clear_quarantine(download);
    // Asked before it replaces anything: a program that cannot run here must not take the
    // place of one that works.
    const auto version = ytdlp_version(download);
    if (!version) {
        djcore::remove_quietly(download);
        log("The downloaded yt-dlp does not start on this computer, so it was deleted and the "
            "yt-dlp in use was kept. See the lines above, or try again later.");
        return std::nullopt;
    }
    // The download sits in the same folder as YTDLP_BIN, so this rename replaces the old program
    // in place.
    fs::rename(download, YTDLP_BIN());
    // ytdlp_found now finds the Installed copy, so the engine is pointed at it.
    apply_tool_paths();
    log("yt-dlp " + *version + " installed in " + tools.string() + ".");
    return version;
}

}  // namespace

std::optional<std::string> install_ytdlp(const djcore::LogFn& log) {
    // For example, TOOLS_DIR/yt-dlp becomes TOOLS_DIR/yt-dlp.download.
    const fs::path download = YTDLP_BIN().string() + ".download";
    try {
        return install_steps(download, log);
    } catch (const std::exception& e) {
        djcore::remove_quietly(download);
        log(std::string("yt-dlp could not be installed: ") + e.what() +
            ". Check that the application-support folder is writable and try again.");
        return std::nullopt;
    }
}

}  // namespace korvel::dltools
