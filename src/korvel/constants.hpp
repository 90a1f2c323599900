#pragma once
// Product constants and the application's own folders.

#include <filesystem>
#include <string>

namespace korvel {

inline constexpr const char* APP_NAME = "Korvel DJ";
inline constexpr const char* VERSION = KORVEL_VERSION;
inline constexpr const char* WEBSITE = "https://korvel.dj";

// Folders derive from HOME / XDG at each call (tests run in a temporary home).
std::filesystem::path APP_SUPPORT();
std::filesystem::path LEGACY_SUPPORT();
std::filesystem::path SETTINGS_PATH();
std::filesystem::path LOG_DIR();
std::filesystem::path TOOLS_DIR();
std::filesystem::path DEFAULT_BASE();

}  // namespace korvel
