#pragma once
// What the beat check needs of the tempo-lock module: stored drift results, the drift scan of
// one file and the tempo lock of one track. Every member may be empty; the engine object fills
// them in one place when this build has the module.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "djcore/beatcheck/beatcheck_set.hpp"
#include "djcore/beatcheck/track.hpp"
#include "djcore/beats/cues.hpp"
#include "djcore/common/callbacks.hpp"

namespace korvel {

struct DriftSeam {
    using Path = std::filesystem::path;
    using Result = djcore::beatcheck::DriftResult;

    std::function<std::optional<Result>(const Path&)> load_drift_eval;
    std::function<int(const djcore::LogFn&)> flush_drift_comments;
    std::function<std::optional<std::string>(double grid_bpm, double fresh_bpm)> drift_octave_hint;
    // The drift scan of one file (nothing when the analyzer gave no result).
    std::function<std::optional<Result>(const Path&, const djcore::LogFn&)> warp_evaluate_one;
    std::function<void(const Path&, const Result&, const djcore::LogFn&)> store_drift_eval;
    // True when the track was warped; throws while Mixxx runs.
    std::function<bool(const Path&, const djcore::LogFn&, djcore::beats::LoopMode, bool force)>
        warp_track_one;
    std::function<bool()> warp_available;

    // Drift scan and tempo lock need the whole module.
    bool present() const {
        return load_drift_eval && flush_drift_comments && drift_octave_hint && warp_evaluate_one &&
               store_drift_eval && warp_track_one && warp_available;
    }

    djcore::beatcheck::DriftReader reader() const {
        return {flush_drift_comments, load_drift_eval, drift_octave_hint};
    }
};

}  // namespace korvel
