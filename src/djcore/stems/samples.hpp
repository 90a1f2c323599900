#pragma once
// Samples from a set's stem files, with tempo and Camelot code taken from the set's tracks.

#include <filesystem>
#include <optional>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/sampler/sampler.hpp"

namespace djcore::stems {

// All stem files of a set into its "samples" folder. Gives the number of WAV files written.
int make_samples_dir(const std::filesystem::path& set_folder,
                     const std::optional<sampler::Counts>& counts, const LogFn& log,
                     const ProgressFn& progress);

// The chosen stem files, each into its own set's "samples" folder.
int make_samples_selection(const std::vector<std::filesystem::path>& stems,
                           const std::optional<sampler::Counts>& counts, const LogFn& log,
                           const ProgressFn& progress);

// One stem file; tempo and code come from the set's audio file of the same track.
int make_samples_one(const std::filesystem::path& stem,
                     const std::optional<std::filesystem::path>& out_dir,
                     const std::optional<sampler::Counts>& counts, const LogFn& log);

}  // namespace djcore::stems
