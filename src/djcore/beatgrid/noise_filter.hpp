#pragma once
// Lines of the grid analyzer's output that say nothing to the user. The tempo lock and the
// folder enrichment read the same program and drop the same lines.

#include <array>
#include <string_view>

namespace djcore::beatgrid {

inline constexpr std::array<std::string_view, 8> NOISE_TEXTS = {
    "WARNING",         "UserWarning", "FutureWarning", "Deprecat",
    "MutableSequence", "import imp",  "warnings.warn", "self._sample"};
// NOISE_NP counts only when one of NOISE_NP_TYPES follows it directly.
inline constexpr std::string_view NOISE_NP = "np.";
inline constexpr std::array<std::string_view, 3> NOISE_NP_TYPES = {"float", "int", "bool"};

bool is_noise(std::string_view line);

}  // namespace djcore::beatgrid
