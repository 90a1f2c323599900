#pragma once
// Tempo and key into every file's tags, then the order prefix into every file's name.

#include <filesystem>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace djcore::analyze {

// `measure_loudness`: also measure each whole track's loudness in the same decode, for the step
// that needs the source's loudness next (the set order).
void analyze_tags(const std::filesystem::path& folder, bool do_bpm, bool do_key, const LogFn& log,
                  const ProgressFn& progress = {}, bool measure_loudness = false);

void prefix_names(const std::filesystem::path& folder, bool use_keys, const LogFn& log);

// "128 - 8A - Artist - Title.mp3": BPM as three digits (000 when unknown), the Camelot code when
// given, then the bare name.
std::string order_prefixed_name(const std::string& bare_name, std::optional<int> bpm,
                                const std::optional<std::string>& camelot);

}  // namespace djcore::analyze
