/*
 * Holds the single process-wide Components table. On its first call it fills export_dj, which
 * forwards to the dj_export library with default options.
 */
#include "korvel/flows/components.hpp"

#include "djcore/dj_export/export.hpp"

namespace korvel {

Components& installed_components() {
    static Components c;
    // The static initializer runs once, so export_dj is assigned only on the first call.
    static const bool export_wired = [] {
        c.export_dj = [](const std::string& playlist, const Components::Path& folder,
                         const djcore::LogFn& log) {
            djcore::dj_export::export_dj(playlist, folder, {}, log);
        };
        return true;
    }();
    (void)export_wired;
    return c;
}

}  // namespace korvel
