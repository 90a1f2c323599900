#pragma once
// Mixxx's beats blob: a run of length-delimited entries whose sub-messages hold either the
// tempo (0x09 + little-endian double) or a frame position (0x08 + varint). "BeatGrid"
// versions hold one tempo and the first beat; "BeatMap" versions hold every beat.
// Positions are frames at the track's native sample rate.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "djcore/beats/varint.hpp"

namespace djcore::beats {

inline constexpr std::string_view BEATGRID_VERSION = "BeatGrid-2.0";

struct GridInfo {
    double bpm = 0.0;
    std::int64_t first_frame = 0;
    bool operator==(const GridInfo&) const = default;
};

// Tempo and first beat, or nothing when the grid is unusable (empty blob, unknown version,
// tempo 0, no first beat, a blob cut short). A beat map takes its tempo from `lib_bpm`.
std::optional<GridInfo> _decode_mixxx_beats(const std::optional<Bytes>& blob,
                                            std::string_view version,
                                            std::optional<double> lib_bpm);

// Every frame position multiplied by `ratio` (new rate / old rate), ties to even. A blob that
// cannot be parsed comes back unchanged.
Bytes _rescale_beats_blob(const Bytes& blob, double ratio);

struct ShiftResult {
    Bytes blob;
    std::int64_t delta = 0;  // the shift applied, whole bars added to keep frames >= 0
};

// Every frame moved by `delta`; when that would put a beat before frame 0, whole bars of
// `bar_frames` are added so the downbeat phase stays. Throws BlobError on a malformed blob.
ShiftResult _shift_beats_blob(const Bytes& blob, std::int64_t delta, std::int64_t bar_frames);

// Doubles (factor 2) or halves (factor 0.5) the tempo in one step, keeping the first beat.
// Nothing for another factor, another version, a beat map of fewer than two beats or a
// malformed blob.
std::optional<Bytes> _retempo_beats_blob(const Bytes& blob, std::string_view version,
                                         double factor);

// The "BeatGrid-2.0" blob of a constant grid, byte for byte as Mixxx writes it.
Bytes beatgrid_blob(double bpm, std::int64_t first_frame);

}  // namespace djcore::beats
