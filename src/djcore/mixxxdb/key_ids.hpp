#pragma once
// Keys in Mixxx's library: the key_id number of its rows, and the Camelot code that the
// engine's own file names carry.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace djcore::mixxxdb {

// Mixxx's key number: majors C..B are 1..12, minors Cm..Bm 13..24, 0 unknown.
int _key_to_id(std::string_view key);

// The Camelot code in an order-prefixed base name ("124 - 8A - Title.mp3" -> "8A").
std::optional<std::string> _camelot_from_name(const std::filesystem::path& path);

}  // namespace djcore::mixxxdb
