/*
 * A line counts as noise when it contains any `NOISE_TEXTS` entry, or contains "np." directly
 * followed by float, int or bool.
 */
#include "djcore/beatgrid/noise_filter.hpp"

namespace djcore::beatgrid {

bool is_noise(std::string_view line) {
    for (std::string_view text : NOISE_TEXTS) {
        if (line.find(text) != std::string_view::npos) return true;
    }
    // Every occurrence of "np." is tried, so "np.array(x, np.int32)" still counts.
    for (std::size_t at = line.find(NOISE_NP); at != std::string_view::npos;
         at = line.find(NOISE_NP, at + 1)) {
        const std::string_view rest = line.substr(at + NOISE_NP.size());
        for (std::string_view type : NOISE_NP_TYPES) {
            if (rest.starts_with(type)) return true;
        }
    }
    return false;
}

}  // namespace djcore::beatgrid
