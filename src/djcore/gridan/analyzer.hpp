#pragma once
// The grid analysis of one track, from samples or from a file.

#include <filesystem>
#include <vector>

#include "djcore/gridan/features.hpp"
#include "djcore/gridan/grid.hpp"

namespace djcore::gridan {

// Shorter tracks carry too few bars for a trustworthy downbeat.
inline constexpr double MIN_SECONDS = 8.0;

// Mono samples at ANALYSIS_RATE. Silence, no steady beat or fewer than MIN_SECONDS: no grid
// and the reason.
// `features_out`, when given, receives the features the analysis computed (none for a track
// too short or silent), so a caller can put phrases on another grid without computing them again.
Analysis analyze_samples(const std::vector<float>& samples, const BpmRange& range,
                         Features* features_out = nullptr);

// A grid given from elsewhere (a locked or hand-set one) with this track's bar phrases on it;
// `first_beat_sec` is any downbeat of that grid.
Analysis analyze_on_grid(const std::vector<float>& samples, double bpm, double first_beat_sec);
Analysis analyze_on_grid(const Features& features, double duration_sec, double bpm,
                         double first_beat_sec);

// Decodes the file once. An undecodable file gives no grid, duration 0 and the reason.
Analysis analyze_file(const std::filesystem::path& path, const BpmRange& range,
                      Features* features_out = nullptr);

}  // namespace djcore::gridan
