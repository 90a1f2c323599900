#include "korvel/core/core.hpp"

#include "djcore/dj_export/export.hpp"

namespace korvel {

namespace {

class MixxxPlaylistExport final : public DjSoftwareExport {
  public:
    void export_playlist(const std::string& playlist, const Path& folder,
                         const djcore::LogFn& log) override {
        djcore::dj_export::export_dj(playlist, folder, {}, log);
    }
};

}  // namespace

bool Core::install_pack(const std::string& pack, const djcore::LogFn& log) const {
    return packs && packs->install(pack, log);
}

Core build_core() {
    Core core;
    core.dj_export = std::make_unique<MixxxPlaylistExport>();
    return core;
}

}  // namespace korvel
