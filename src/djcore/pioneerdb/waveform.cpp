/*
 * Turns a track's mono samples into every byte array of Waveforms. compute_samples runs
 * column_stats once for the scroll and once each for the 400-, 100- and 1200-column previews.
 * features_of reduces each pass to per-column peak, rms and band shares, and lut1 and clipped map
 * those values onto small integers through the fixed tables below. The scroll pass and the
 * 1200-column pass also go to threeband for the 3-band arrays.
 */
#include "djcore/pioneerdb/waveform.hpp"

#include <algorithm>
#include <cmath>

#include "djcore/common/rounding.hpp"
#include "djcore/pioneerdb/threeband.hpp"

namespace djcore::pioneerdb::waveform {

namespace {

Table24 evenly(double from, double to) {
    Table24 x{};
    // Both endpoints are exact: i=0 gives from and i=23 gives to. For (-60, 0) the step is 60/23,
    // about 2.61 dB.
    for (int i = 0; i < 24; ++i) x[i] = from + (to - from) * i / 23.0;
    return x;
}

int clipped(double v, int hi) {
    // Rounds half to even before clamping, so 2.5 becomes 2. Negatives give 0 and anything above
    // hi gives hi, which keeps each packed field inside its bits.
    return static_cast<int>(std::clamp(round_half_even(v), 0.0, static_cast<double>(hi)));
}

// The ratios a preview column is drawn from: each series over max(its p-th percentile, 0.001).
double reference(std::span<const double> v, double p) {
    // The 0.001 floor keeps the later divisions finite for a silent track or an empty series,
    // where percentile returns 0.
    return std::max(percentile(v, p), 0.001);
}

}  // namespace

const Table24 _H_X = evenly(-60.0, 0.0);
const Table24 _H_LUT = {0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0,    0.1,
                        0.1, 0.3, 0.6, 1.3, 2.6, 4.5, 7.4, 10.5, 13.0, 14.0, 16.1, 19.3};
const Table24 _SHARE_X = evenly(0.0, 1.0);
const Table24 _R_LUT = {0.8, 2.2, 2.9, 3.3, 3.7, 3.9, 4.0, 4.3, 4.2, 4.5, 4.6, 4.7,
                        4.8, 4.9, 5.1, 5.4, 5.7, 5.9, 6.0, 6.3, 6.4, 6.5, 6.7, 6.9};
const Table24 _G_LUT = {1.2, 2.0, 2.2, 2.6, 2.8, 3.1, 3.2, 3.4, 3.5, 3.5, 3.7, 3.6,
                        3.9, 4.0, 4.2, 4.1, 4.3, 4.5, 4.5, 4.6, 4.8, 4.9, 5.0, 5.2};
const Table24 _B_LUT = {2.8, 4.7, 5.2, 5.3, 5.7, 5.8, 5.8, 5.9, 6.0, 6.0, 6.0, 6.1,
                        6.2, 6.2, 6.4, 6.5, 6.5, 6.4, 6.6, 6.5, 6.6, 6.7, 6.8, 6.8};
const Table24 _W_LUT = {1.2, 1.8, 2.1, 2.3, 2.5, 2.7, 2.9, 3.0, 3.2, 3.4, 3.6, 3.7,
                        3.6, 3.9, 3.9, 4.1, 4.2, 4.3, 4.4, 4.6, 4.8, 5.1, 5.7, 6.6};

std::size_t scroll_entries(std::size_t n_samples) {
    // Ceiling division plus 8: 44100 samples give 150 + 8 = 158 entries, and 0 samples still give
    // 8.
    return (n_samples + HOP - 1) / HOP + 8;
}

Features features_of(const ColumnStats& s) {
    Features f{s.peak, s.rms, {}, {}, {}, {}};
    const std::size_t n = s.low.size();
    f.low.resize(n), f.mid.resize(n), f.high.resize(n), f.mh.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The 1e-12 stops a silent column from dividing by zero; its shares come out 0 rather than
        // NaN.
        const double tot = s.low[i] + s.mid[i] + s.high[i] + 1e-12;
        f.low[i] = s.low[i] / tot;
        f.mid[i] = s.mid[i] / tot;
        f.high[i] = s.high[i] / tot;
        f.mh[i] = (s.mid[i] + s.high[i]) / tot;
    }
    return f;
}

Features _features(std::span<const float> x, std::size_t columns, std::optional<std::size_t> length,
                   std::size_t lead) {
    return features_of(
        column_stats(x, column_framing(x.size(), columns, length, lead), Need::Spectrum));
}

std::vector<double> _smooth(std::span<const double> v, int width) {
    const auto n = static_cast<std::ptrdiff_t>(v.size());
    const std::ptrdiff_t half = width / 2;
    std::vector<double> out(v.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double s = 0;
        for (std::ptrdiff_t k = i - half; k <= i + half; ++k)
            if (k >= 0 && k < n) s += v[k];
        out[i] = s / width;
    }
    return out;
}

double lut1(double v, std::span<const double> x, std::span<const double> y) {
    if (v <= x.front()) return y.front();
    if (v >= x.back()) return y.back();
    // upper_bound gives the first knot above v, and the one before it is the left knot. Because v
    // lies strictly inside the range, i + 1 is always valid.
    const auto it = std::upper_bound(x.begin(), x.end(), v);
    const std::size_t i = static_cast<std::size_t>(it - x.begin()) - 1;
    return y[i] + (v - x[i]) * (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
}

std::vector<double> _lut(std::span<const double> v, std::span<const double> x,
                         std::span<const double> y) {
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = lut1(v[i], x, y);
    return out;
}

double percentile(std::span<const double> v, double p) {
    if (v.empty()) return 0;
    std::vector<double> s(v.begin(), v.end());
    std::sort(s.begin(), s.end());
    // For 5 values and p=98, pos = 0.98 * 4 = 3.92, giving s[3] + 0.92 * (s[4] - s[3]). hi stops
    // at the last index when p is 100.
    const double pos = p / 100.0 * static_cast<double>(s.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const std::size_t hi = std::min(lo + 1, s.size() - 1);
    return s[lo] + (s[hi] - s[lo]) * (pos - static_cast<double>(lo));
}

Waveforms compute_samples(std::span<const float> x) {
    Waveforms w;
    const std::size_t n = x.size();
    w.n_samples = n;
    w.duration = static_cast<double>(n) / SR;
    w.pwvc = threeband::PWVC;

    // Scroll: the lead-in signal in N_s columns of 294; one spectrum per column serves the
    // monochrome, colour and 3-band scrolls.
    const std::size_t ns = scroll_entries(n);
    const ColumnStats scroll = column_stats(x, column_framing(n, ns, HOP, LEAD_IN), Need::Spectrum);
    const Features f = features_of(scroll);
    // Called with the header's default width of 3.
    const auto level = _smooth(f.rms);
    const auto mh = _smooth(f.mh), low = _smooth(f.low), mid = _smooth(f.mid);
    w.scroll.resize(ns);
    w.color_scroll.resize(ns);
    for (std::size_t i = 0; i < ns; ++i) {
        // The 1e-6 floor puts silence at -120 dB, below the table's -60 start, so it maps to the
        // first height, 0.
        const double db = 20.0 * std::log10(level[i] + 1e-6);
        int h = clipped(1.15 * lut1(db, _H_X, _H_LUT), 31);
        // Tested on the unsmoothed rms, so smoothing cannot lift a silent column above zero
        // height.
        if (f.rms[i] < 1e-4) h = 0;
        const int white = clipped(lut1(mh[i], _SHARE_X, _W_LUT), 7);
        const int r = clipped(lut1(low[i], _SHARE_X, _R_LUT), 7);
        const int g = clipped(lut1(mid[i], _SHARE_X, _G_LUT), 7);
        const int b = clipped(lut1(mh[i], _SHARE_X, _B_LUT), 7);
        // White is at most 7 (3 bits) and h at most 31 (5 bits), so they share the byte without
        // overlap.
        w.scroll[i] = static_cast<char>(white << 5 | h);
        w.color_scroll[i] = static_cast<std::uint16_t>(r << 13 | g << 10 | b << 7 | h << 2);
    }
    w.threeband_scroll = threeband::scroll_bytes(threeband::band_db_of(scroll));

    // A file without samples has all-zero previews.
    w.wave400.assign(400, '\0');
    w.tiny100.assign(100, '\0');
    w.color_preview.assign(1200 * 6, '\0');
    w.threeband_preview.assign(1200 * 3, '\0');
    // The scroll arrays are already sized to scroll_entries(n), which is 8 entries when n is 0.
    // Only the previews stay zero.
    if (n == 0) return w;

    const Features p400 = _features(x, 400);
    const double ref400 = reference(p400.rms, 98);
    for (std::size_t i = 0; i < 400; ++i)
        w.wave400[i] = static_cast<char>(clipped(5 * p400.mh[i], 5) << 5 |
                                         clipped(25 * p400.rms[i] / ref400, 31));

    const ColumnStats p100 = column_stats(x, column_framing(n, 100), Need::Levels);
    const double ref100 = reference(p100.rms, 98);
    for (std::size_t i = 0; i < 100; ++i)
        w.tiny100[i] = static_cast<char>(clipped(14 * p100.rms[i] / ref100, 15));

    // The colour preview and the 3-band preview share the 1200-column spectra.
    const ColumnStats p1200 = column_stats(x, column_framing(n, 1200), Need::Spectrum);
    const Features c = features_of(p1200);
    const double peak_ref = reference(c.peak, 99), rms_ref = reference(c.rms, 99);
    for (std::size_t i = 0; i < 1200; ++i) {
        const double pk = c.peak[i] / peak_ref, rm = c.rms[i] / rms_ref;
        const int bytes[6] = {
            clipped(127 * pk, 127),
            clipped(120 + 200 * (c.mid[i] - 0.25), 255),
            clipped(114 * rm, 114),
            clipped(113 * rm * std::sqrt(c.low[i]), 113),
            clipped(95 * rm * std::sqrt(2.5 * c.mid[i]), 95),
            clipped(127 * rm * std::sqrt(2.5 * c.high[i]), 127),
        };
        for (int k = 0; k < 6; ++k) w.color_preview[i * 6 + k] = static_cast<char>(bytes[k]);
    }
    // Reuses p1200 instead of a further pass, so both previews come from the same spectra.
    w.threeband_preview = threeband::preview_bytes(threeband::band_db_of(p1200));
    return w;
}

Waveforms compute(const std::filesystem::path& path, const std::string& ffmpeg) {
    return compute_samples(decode(path, ffmpeg));
}

}  // namespace djcore::pioneerdb::waveform
