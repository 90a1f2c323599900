#pragma once
// Camelot codes and the harmonic set order: small tempo steps, smooth key transitions.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "djcore/common/callbacks.hpp"

namespace djcore::analyze {

// "8A" -> (8, 'A'); nothing unless one or two digits and A or B.
std::optional<std::pair<int, char>> _parse_cam(const std::string& code);
// 0 identical, 1 neighbour or relative, 2 two steps, 3 neighbour across letters, 4 unknown,
// 5 anything else.
int _harm_cost(const std::optional<std::string>& a, const std::optional<std::string>& b);

std::optional<std::string> harmonic_order(const std::filesystem::path& folder, double band = 5,
                                          const std::string& set_name = "set",
                                          const LogFn& log = print_log);

}  // namespace djcore::analyze
