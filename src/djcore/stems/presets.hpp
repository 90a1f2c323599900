#pragma once
// The stem presets: the one table the setting, the page's choice list and the separation read.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace djcore::stems {

struct StemPreset {
    const char* key;
    const char* engine;  // "hybrid" (a vocal model plus demucs) or "demucs"
    const char* label;
    const char* vocal_model;  // empty for plain demucs
    const char* demucs_model;
    std::optional<int> shifts;      // nothing: the worker's own default
    std::optional<double> overlap;  // nothing: the worker's own default
    bool hybrid() const { return std::string(engine) == "hybrid"; }
};

inline const std::array<StemPreset, 5> STEM_PRESETS = {{
    {"hybrid_roformer", "hybrid", "Hybrid — BS-Roformer vocals + Demucs (best, slow)",
     "model_bs_roformer_ep_317_sdr_12.9755.ckpt", "htdemucs_ft", std::nullopt, std::nullopt},
    {"hybrid_mdx23c", "hybrid", "Hybrid — MDX23C vocals + Demucs", "MDX23C-8KFFT-InstVoc_HQ.ckpt",
     "htdemucs_ft", std::nullopt, std::nullopt},
    {"hybrid_kim", "hybrid", "Hybrid — Kim Vocal 2 + Demucs (faster)", "Kim_Vocal_2.onnx",
     "htdemucs_ft", std::nullopt, std::nullopt},
    {"demucs_ft", "demucs", "Demucs ft — 4 stems (no UVR)", "", "htdemucs_ft", std::nullopt,
     std::nullopt},
    {"demucs_fast", "demucs", "Demucs fast — 4 stems (faster, slightly rougher)", "", "htdemucs", 0,
     0.1},
}};

inline constexpr const char* DEFAULT_STEM_PRESET = "hybrid_roformer";

// The preset of that key; an unknown key gives the default preset.
const StemPreset& stem_preset(const std::string& key);

// (key, label) in table order.
std::vector<std::pair<std::string, std::string>> stem_preset_labels();

}  // namespace djcore::stems
