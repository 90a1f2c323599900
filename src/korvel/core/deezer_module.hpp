#pragma once
// The Deezer source as the flows reach it: the user's own token, deemix in its environment
// (built on first use, on the runtime pack's interpreter when that can be installed).

#include <memory>

#include "djcore/tools/python_env.hpp"
#include "korvel/core/modules.hpp"

namespace korvel {

std::unique_ptr<DeezerSource> make_deezer_source(djcore::tools::InstallPackFn install_pack);

// Builds deemix's environment unless it is there; false after logging why.
bool install_deezer(const djcore::LogFn& log, const djcore::tools::InstallPackFn& install_pack);

}  // namespace korvel
