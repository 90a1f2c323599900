/*
 * Looks up presets in STEM_PRESETS by key. An unknown key retries with the default key, which is
 * the table's first entry, so the recursion ends after one step.
 */
#include "djcore/stems/presets.hpp"

namespace djcore::stems {

const StemPreset& stem_preset(const std::string& key) {
    for (const auto& p : STEM_PRESETS) {
        if (key == p.key) return p;
    }
    return stem_preset(DEFAULT_STEM_PRESET);
}

std::vector<std::pair<std::string, std::string>> stem_preset_labels() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : STEM_PRESETS) out.emplace_back(p.key, p.label);
    return out;
}

}  // namespace djcore::stems
