#pragma once
// Files the system rewrites go through a temporary name and a rename, so a crash or a full
// disk never leaves a half-written file in place.

#include <filesystem>
#include <string_view>

namespace djcore {

// Writes `data` to `target` atomically: `target` + `temp_suffix` first, then renamed over
// `target`. Creates the parent folder. Throws std::filesystem::filesystem_error or
// std::runtime_error on failure, leaving any existing `target` untouched. A secret is written
// `owner_only` (mode 600 from the first byte on).
void write_file_atomic(const std::filesystem::path& target, std::string_view data,
                       std::string_view temp_suffix = ".tmp", bool owner_only = false);

// Reads a whole file as bytes; throws std::runtime_error when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

}  // namespace djcore
