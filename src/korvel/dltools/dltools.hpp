#pragma once
// The download tools the user installs from the window: which yt-dlp the engine runs, its
// state for the page, and installing the latest verified release into the tools folder.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace korvel::dltools {

// TOOLS_DIR/yt-dlp (TOOLS_DIR: korvel/constants.hpp): the yt-dlp the user installed.
std::filesystem::path YTDLP_BIN();

enum class Origin { Installed, Bundled, System };

struct Found {
    std::filesystem::path path;
    Origin origin;
};

// YTDLP_BIN when it exists; else the resource folder's bin/yt-dlp of a developer build (unless
// KORVEL_NO_BUNDLED_YTDLP is set non-empty); else a yt-dlp on PATH. Nothing when none is.
std::optional<Found> ytdlp_found();
std::optional<std::filesystem::path> ytdlp_path();

// The trimmed output of `path --version` (20 s at most); nothing when it fails or is silent.
std::optional<std::string> ytdlp_version(const std::filesystem::path& path);

// Points the whole engine at the installed or bundled program ytdlp_path() finds; otherwise
// (none, or one on PATH) the engine keeps the path it resolved itself.
void apply_tool_paths();

// {ytdlp: version or null}. Slow: it runs yt-dlp.
nlohmann::json versions();

// {ytdlp: {installed, path, bundled, origin: "installed"|"bundled"|"system"|null},
//  links_ready}.
nlohmann::json status();

// Downloads the release's program for this machine, checks it against the release's
// SHA2-256SUMS and that it runs here, then puts it in place of YTDLP_BIN and makes it the
// engine's yt-dlp. The installed version, or nothing (with the reason logged; a working
// program is then left as it was).
std::optional<std::string> install_ytdlp(const djcore::LogFn& log);

}  // namespace korvel::dltools
