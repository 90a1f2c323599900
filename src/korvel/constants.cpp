/*
 * Resolves the application's folders from the platform folder lookup at each call; settings, logs
 * and tools all sit under the app support folder.
 */
#include "korvel/constants.hpp"

#include "djcore/platform/platform.hpp"

namespace korvel {

namespace fs = std::filesystem;

fs::path APP_SUPPORT() {
    return djcore::platform::folders().app_support;
}
fs::path LEGACY_SUPPORT() {
    return djcore::platform::folders().legacy_support;
}
fs::path SETTINGS_PATH() {
    return APP_SUPPORT() / "settings.json";
}
fs::path LOG_DIR() {
    return APP_SUPPORT() / "logs";
}
fs::path TOOLS_DIR() {
    return APP_SUPPORT() / "tools";
}
fs::path DEFAULT_BASE() {
    return djcore::platform::folders().default_base;
}

}  // namespace korvel
