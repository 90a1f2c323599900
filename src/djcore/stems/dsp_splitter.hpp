#pragma once
// The built-in stem splitter for machines without the ML environment: a rough separation by
// plain signal processing. Soft masks on the short-time spectrum split percussive from
// harmonic sound (median filters across frequency and across time); the harmonic part is cut
// into bass (below about 120 Hz), vocals (centred sound in the voice band) and other. The four
// masks sum to one in every bin, so the stems add up to the mix.

#include <array>
#include <functional>
#include <span>

#include "djcore/sampler/decode_stream.hpp"

namespace djcore::stems {

inline constexpr const char* DSP_SPLITTER_LABEL = "built-in DSP splitter";

// Receives consecutive pieces of the four stems (drums, bass, other, vocals), each interleaved
// stereo and of the same length; together the pieces cover the input exactly once, in order.
using StemBlockFn = std::function<void(const std::array<std::span<const float>, 4>&)>;

// Splits interleaved stereo audio at `rate` Hz. The input is read and the spectrum worked
// through in blocks, so memory stays small whatever the length.
void split_dsp(const sampler::SampleSource& stereo, int rate, const StemBlockFn& emit);
void split_dsp(std::span<const float> stereo, int rate, const StemBlockFn& emit);

}  // namespace djcore::stems
