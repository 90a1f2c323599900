/*
 * Puts the djcore Deezer functions behind the DeezerSource interface. The pack installer given at
 * construction is kept and passed to the environment setup each time ensure_env runs. Each
 * download looks up the token and the interpreter at the moment of the call.
 */
#include "korvel/core/deezer_module.hpp"

#include "djcore/deezer/env.hpp"
#include "djcore/deezer/source.hpp"
#include "djcore/deezer/token.hpp"

namespace korvel {

namespace {

namespace dz = djcore::deezer;

class DeezerModule final : public DeezerSource {
  public:
    explicit DeezerModule(djcore::tools::InstallPackFn install_pack)
        : install_(std::move(install_pack)) {}

    bool arl_present() const override { return dz::arl_present(); }
    bool ensure_env(const djcore::LogFn& log) override { return install_deezer(log, install_); }
    djcore::download::DownloadResult download_one(const djcore::input::TrackRequest& request,
                                                  const Path& folder,
                                                  const djcore::LogFn& log) override {
        // The token and the interpreter path are looked up on each call, not held by the module.
        return dz::download_one(request, folder, log, dz::find_arl(), dz::deezer_python());
    }
    djcore::download::DownloadResult download_url(const std::string& url, const Path& folder,
                                                  const djcore::LogFn& log) override {
        return dz::download_url(url, folder, log, dz::find_arl(), dz::deezer_python());
    }

  private:
    djcore::tools::InstallPackFn install_;
};

}  // namespace

// True when the environment setup yields a value; used both by the module and by the engine's tool
// installer.
bool install_deezer(const djcore::LogFn& log, const djcore::tools::InstallPackFn& install_pack) {
    return dz::ensure_deezer_env(log, install_pack).has_value();
}

std::unique_ptr<DeezerSource> make_deezer_source(djcore::tools::InstallPackFn install_pack) {
    return std::make_unique<DeezerModule>(std::move(install_pack));
}

}  // namespace korvel
