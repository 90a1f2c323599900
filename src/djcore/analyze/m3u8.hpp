#pragma once
// m3u8 playlists of a set folder: "#EXTM3U", then one line per file — a bare name for files
// directly in the folder, an absolute path for files elsewhere.

#include <filesystem>
#include <string>
#include <vector>

namespace djcore::analyze {

// Writes `name` into `folder`; an empty `files` means the folder's audio files in name order.
void _write_m3u(const std::filesystem::path& folder, const std::string& name,
                const std::vector<std::filesystem::path>& files = {});

}  // namespace djcore::analyze
