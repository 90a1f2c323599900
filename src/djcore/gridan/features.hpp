#pragma once
// Frame-wise features of the analysis signal, from one pass of short-time spectra: the onset
// strength the beat tracker follows, the onsets of the low band (kick and bass), the chroma
// that shows chord changes, and the loudness that shows sections.

#include <array>
#include <vector>

namespace djcore::gridan {

inline constexpr int HOP = 512;
inline constexpr double FRAME_RATE = 22050.0 / HOP;  // feature values per second

struct Features {
    std::vector<double> onset;   // half-wave rectified log-spectral flux, all bands
    std::vector<double> low;     // rise of plain magnitude below ~150 Hz (kick, bass)
    std::vector<double> energy;  // log energy per frame
    std::vector<std::array<double, 12>> chroma;  // pitch-class energy, 12 per frame
};

// Every vector has one value per hop. Fewer than two frames of samples give empty vectors.
Features compute_features(const std::vector<float>& samples);

// What the beat tracker follows: the onsets of all bands and of the low band, each scaled to
// its spread. Offbeat hi-hats outnumber the kick's few low bins in the full band; the low band
// keeps the beat on the kick.
std::vector<double> beat_strength(const Features& f);

// Beat positions (fractional frames) moved onto the peak of the same beat strength measured a
// quarter hop apart around each: a beat's time is then no longer bound to the 23 ms frames,
// which matters to everything that measures the beats' spread (drift, the warp's time map).
std::vector<double> refine_beats(const std::vector<float>& samples, const Features& f,
                                 const std::vector<double>& frames);

// The time of feature frame `i` in seconds: where an onset detected in that frame lies.
double frame_time(double i);
double time_frame(double sec);

}  // namespace djcore::gridan
