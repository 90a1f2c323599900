#pragma once
// Which yt-dlp release file this machine gets, and the digest the release lists for it.

#include <optional>
#include <string>
#include <string_view>

#include "djcore/platform/platform.hpp"

namespace korvel::dltools {

// The release folder of the yt-dlp project's latest release.
inline constexpr const char* RELEASE_URL =
    "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
inline constexpr const char* CHECKSUMS_NAME = "SHA2-256SUMS";

// macOS: the universal program. Linux: the zipimport program when a Python 3.10 or later is
// there to run it (the project's own advice), else the self-contained build for the machine
// ("aarch64"/"arm64" or anything else as x86-64).
std::string ytdlp_asset(djcore::platform::Os os, std::string_view machine, bool has_python310);

// The digest that a checksum list ("<digest> <name>" per line) gives for exactly `asset`; the
// last such line wins. Nothing when no line names it.
std::optional<std::string> expected_digest(std::string_view checksums, std::string_view asset);

}  // namespace korvel::dltools
