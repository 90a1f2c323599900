#pragma once
// The stems module as the flows reach it: demucs (with the UVR vocal models for hybrid
// presets) when its environment is installed or its pack can be, else the built-in DSP
// splitter, which is always there.

#include <memory>

#include "djcore/stems/stem_envs.hpp"
#include "korvel/core/modules.hpp"

namespace korvel {

std::unique_ptr<StemSplitter> make_stem_splitter(djcore::stems::InstallPackFn install_pack);

}  // namespace korvel
