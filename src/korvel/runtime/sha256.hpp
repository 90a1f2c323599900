#pragma once
// The SHA-256 that downloads are checked against (packs, the download tools).

#include <filesystem>
#include <string>

namespace korvel::runtime {

// Lower-case hex digest of the file, read in 1 MiB blocks. Throws std::runtime_error when the
// file cannot be read.
std::string sha256_of_file(const std::filesystem::path& file);

}  // namespace korvel::runtime
