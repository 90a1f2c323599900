/*
 * Runs the switched-on exports for one playlist once a first read shows the set has analysed
 * tracks. Each exporter then reads the set again for itself.
 */
#include "djcore/dj_export/export.hpp"

namespace djcore::dj_export {

void export_dj(const std::string& playlist, const std::filesystem::path& out_dir,
               const Switches& switches, const LogFn& log) {
    log("\nExporting beatgrid + hotcues/loops…");
    if (mixxxdb::_read_set_for_export(playlist, log).empty()) {
        log("Export skipped: no analyzed data for this set in Mixxx (run beatgrid + cues first).");
        return;
    }
    if (switches.rekordbox) export_rekordbox(playlist, out_dir, log);
    if (switches.traktor) export_traktor(playlist, out_dir, log);
    if (switches.serato) export_serato(playlist, log);
}

}  // namespace djcore::dj_export
