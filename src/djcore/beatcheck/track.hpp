#pragma once
// A playlist track as the beat check sees it: the export record with where its file really
// is, the approval, the analyzer's downbeat certainty and the last drift measurement.

#include <filesystem>
#include <optional>
#include <string>

#include "djcore/mixxxdb/export_records.hpp"

namespace djcore::beatcheck {

struct BeatcheckTrack : mixxxdb::ExportTrack {
    bool relocated = false;               // the row was repaired while the set was read
    std::optional<std::string> found_at;  // moved, row not repaired (Mixxx running)
    std::optional<double> agreement;
    bool verified = false;
    std::optional<double> drift;
    std::optional<double> wobble;
    bool warpable = false;
    std::string warp_reason;
    std::optional<std::string> octave_hint;

    // Where the audio really is: `found_at` when the row still points at the old place.
    std::filesystem::path file() const {
        return found_at ? std::filesystem::path(*found_at) : std::filesystem::path(location);
    }
};

struct CueAlignment {
    bool misaligned = false;
    double offset_beats = 0.0;
    bool scattered = false;
    std::string detail;
    bool operator==(const CueAlignment&) const = default;
};

// A stored drift measurement of one file, as the tempo-lock module keeps it.
struct DriftResult {
    std::optional<double> drift_pct;
    std::optional<double> wobble_rms_ms;
    std::optional<double> bpm;  // the fresh tempo estimate
    bool warp = false;          // a tempo lock would help
    std::string reason;
};

}  // namespace djcore::beatcheck
