#pragma once
// The engine object: the one owner of the optional modules this build and this machine have.
// The bridge and the command line build it once and hand it to the flows; everything optional
// is reached through it and checked the same way (a null member means "not here").

#include <memory>
#include <string>

#include "korvel/beatcheck/drift_seam.hpp"
#include "korvel/core/modules.hpp"

namespace korvel {

struct Core {
    std::unique_ptr<GridAnalyzer> grid;
    std::unique_ptr<StemSplitter> stems;
    std::unique_ptr<DeezerSource> deezer;
    std::unique_ptr<PackInstaller> packs;
    std::unique_ptr<DjSoftwareExport> dj_export;
    std::unique_ptr<UsbExport> usb;
    ToolInstallers tools;
    // The tempo-lock module as the beat check reaches it; empty members: not in this build.
    DriftSeam drift;

    // Asks the pack installer for a missing pack; false when there is none or it failed.
    bool install_pack(const std::string& pack, const djcore::LogFn& log) const;
};

// What this build has, ready to use.
Core build_core();

}  // namespace korvel
