#pragma once
// Missing cover art from the iTunes Search API, at 600 x 600 pixels.

#include <filesystem>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace djcore::analyze {

inline constexpr const char* ITUNES_BASE = "https://itunes.apple.com";

struct Cover {
    std::string bytes;
    std::string mime;  // "image/jpeg" or "image/png"
};

std::optional<Cover> _itunes_cover(const std::string& artist, const std::string& title);
int backfill_covers(const std::filesystem::path& folder, const LogFn& log,
                    const ProgressFn& progress = {});

// "Artist Title" percent-encoded as a URL path component (letters, digits, _.-~/ stay).
std::string itunes_term(const std::string& artist, const std::string& title);
// ".../100x100bb.jpg" -> ".../600x600bb.jpg" (every such part of the link).
std::string large_artwork_url(const std::string& url);

}  // namespace djcore::analyze
