#pragma once
// The library-wide index of tracks already under the base folder, and the duplicate filter
// that lets the main chain skip them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/input/track_request.hpp"

namespace djcore::download {

using TrackIndex = std::map<std::string, std::filesystem::path>;  // normalised key -> file

TrackIndex existing_track_index(
    const std::filesystem::path& base,
    const std::optional<std::filesystem::path>& excluded = std::nullopt);

struct KnownSplit {
    std::vector<input::TrackRequest> to_download;
    std::vector<std::pair<input::TrackRequest, std::filesystem::path>> duplicates;
};
KnownSplit filter_known(const std::vector<input::TrackRequest>& requests, const TrackIndex& index,
                        const LogFn& log);

}  // namespace djcore::download
