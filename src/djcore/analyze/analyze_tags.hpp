#pragma once
// Tempo and key into every file's tags, then the order prefix into every file's name.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "djcore/analyze/key_harmonic.hpp"
#include "djcore/common/callbacks.hpp"
#include "djcore/tools/probes.hpp"

namespace djcore::analyze {

// What the steps after the analysis read of the source's loudness: nothing, the loudness alone
// (the set order, energy ratings) or also its true peak (ReplayGain). Measured in the same
// decode.
enum class SourceLoudness { Unused, WithoutPeak, WithPeak };

struct KeyOptions {
    KeyDetector detector = KeyDetector::Classic;
    // Log lines name the key in Open Key ("1m") instead of Camelot ("8A"); tags and file names
    // always carry Camelot.
    bool open_key = false;
};

void analyze_tags(const std::filesystem::path& folder, bool do_bpm, bool do_key, const LogFn& log,
                  const ProgressFn& progress = {}, SourceLoudness loudness = SourceLoudness::Unused,
                  const KeyOptions& keys = {});

// Takes the whole track, mono at the analysis rate, from a decode that had it anyway.
using WholeTrackFn = std::function<void(const std::vector<float>& mono)>;

// The same decode and detection for one file, done early (when the chain checks that the file
// is audio at all) and kept for this file's audio, which `analyze_tags` with the same choices
// then takes instead of decoding again. The verdict is the check's: a file that yields no
// audio here gets the plain check's verdict. With `whole_track` the decode covers the whole
// track rather than the excerpt and hands it over (on the calling thread) before the detection.
// Callable from several threads.
tools::AudioVerdict analyze_ahead(const std::filesystem::path& file, bool do_bpm, bool do_key,
                                  SourceLoudness loudness = SourceLoudness::Unused,
                                  const KeyOptions& keys = {},
                                  const WholeTrackFn& whole_track = {});

void prefix_names(const std::filesystem::path& folder, bool use_keys, const LogFn& log);

// "128 - 8A - Artist - Title.mp3": BPM as three digits (000 when unknown), the Camelot code when
// given, then the bare name.
std::string order_prefixed_name(const std::string& bare_name, std::optional<int> bpm,
                                const std::optional<std::string>& camelot);

}  // namespace djcore::analyze
