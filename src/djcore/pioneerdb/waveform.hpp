#pragma once
// The waveforms a Pioneer player draws from a track's analysis files: monochrome and colour
// scroll, the 400- and 100-column previews and the 1200-column colour preview, plus (through
// threeband) the 3-band scroll and preview. All mappings to bytes are fixed tables calibrated
// against a rekordbox export. compute() is safe to run on several threads at once: it shares
// nothing but the read-only tables.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "djcore/common/error.hpp"
#include "djcore/pioneerdb/columns.hpp"
#include "djcore/pioneerdb/le_bytes.hpp"

namespace djcore::pioneerdb::waveform {

inline constexpr int SR = SAMPLE_RATE;
inline constexpr std::size_t HOP = 294;  // 150 scroll entries per second
inline constexpr std::size_t LEAD_IN_ENTRIES = 3;
inline constexpr std::size_t LEAD_IN = LEAD_IN_ENTRIES * HOP;  // silence before the audio

using Table24 = std::array<double, 24>;
// Height table over dB: x = -60 + 60*i/23 exactly (the printed -57.39 ... are roundings).
extern const Table24 _H_X, _H_LUT;
// Colour and whiteness tables over shares: x = i/23.
extern const Table24 _SHARE_X, _R_LUT, _G_LUT, _B_LUT, _W_LUT;

struct Waveforms {
    std::size_t n_samples = 0;
    double duration = 0;
    Bytes scroll;                             // N_s bytes: whiteness << 5 | height
    std::vector<std::uint16_t> color_scroll;  // N_s values: r<<13 | g<<10 | b<<7 | h<<2
    Bytes wave400;                            // 400 bytes
    Bytes tiny100;                            // 100 bytes
    Bytes color_preview;                      // 1200 x 6 bytes
    Bytes threeband_scroll;                   // N_s x 3 bytes: low, mid, high
    Bytes threeband_preview;                  // 1200 x 3 bytes: mid, high, low
    std::array<std::uint16_t, 3> pwvc{};
};

// ffmpeg could not decode the file; the text ends with ffmpeg's own last words.
class DecodeError : public djcore::Error {
  public:
    explicit DecodeError(const std::string& message)
        : djcore::Error(djcore::ErrorKind::ToolFailed, message) {}
};

// ffmpeg's mono 44.1 kHz float samples. Registered for Stop while it runs; a non-zero exit
// throws DecodeError with the last 300 characters of ffmpeg's error output.
std::vector<float> decode(const std::filesystem::path& path, const std::string& ffmpeg = "");
Waveforms compute(const std::filesystem::path& path, const std::string& ffmpeg = "");
Waveforms compute_samples(std::span<const float> samples);

// N_s = ceil(n / 294) + 8: the lead-in entries plus 5 past the end.
std::size_t scroll_entries(std::size_t n_samples);

struct Features {
    std::vector<double> peak, rms, low, mid, high, mh;  // shares of the band power
};
Features _features(std::span<const float> x, std::size_t columns,
                   std::optional<std::size_t> length = std::nullopt, std::size_t lead = 0);
// Band shares from a column pass.
Features features_of(const ColumnStats& s);

// Centred moving average of `width` values, zeros beyond both ends, same length.
std::vector<double> _smooth(std::span<const double> v, int width = 3);
// Linear interpolation, clamped to the first and last y outside the x range.
std::vector<double> _lut(std::span<const double> v, std::span<const double> x,
                         std::span<const double> y);
double lut1(double v, std::span<const double> x, std::span<const double> y);
// Linear interpolation between order statistics at p/100 * (N - 1).
double percentile(std::span<const double> v, double p);

}  // namespace djcore::pioneerdb::waveform
