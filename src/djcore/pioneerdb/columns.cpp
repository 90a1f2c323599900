#include "djcore/pioneerdb/columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "djcore/analyze/fft.hpp"

namespace djcore::pioneerdb {

Framing column_framing(std::size_t n, std::size_t columns, std::optional<std::size_t> length,
                       std::size_t lead) {
    const std::size_t total = n + lead;
    const std::size_t c = std::max<std::size_t>(columns, 1);
    return {columns, length.value_or(std::max<std::size_t>(1, total / c)), lead};
}

void frame_column(std::span<const float> x, const Framing& f, std::size_t col, float* row) {
    const std::size_t total = x.size() + f.lead;
    const std::size_t start = col * f.length;
    for (std::size_t k = 0; k < f.length; ++k) {
        const std::size_t s = start + k;
        row[k] = (s < f.lead || s >= total) ? 0.0f : x[s - f.lead];
    }
}

std::vector<float> hann_float(std::size_t length) {
    std::vector<float> w(length, 1.0f);
    if (length < 2) return w;
    for (std::size_t k = 0; k < length; ++k)
        w[k] = static_cast<float>(0.5 -
                                  0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) /
                                                 static_cast<double>(length - 1)));
    return w;
}

namespace {

// First bin at or above `hz` for a column of L samples: the smallest j with j*44100 >= hz*L.
std::size_t first_bin(std::int64_t hz, std::size_t length) {
    const std::int64_t num = hz * static_cast<std::int64_t>(length);
    return static_cast<std::size_t>((num + SAMPLE_RATE - 1) / SAMPLE_RATE);
}

double sum_bins(const double* p, std::size_t from, std::size_t to, std::size_t bins) {
    double s = 0;
    for (std::size_t j = from; j < std::min(to, bins); ++j) s += p[j];
    return s;
}

}  // namespace

ColumnStats column_stats(std::span<const float> x, const Framing& f, Need need) {
    const std::size_t C = f.columns, L = f.length;
    ColumnStats s;
    s.peak.resize(C);
    s.rms.resize(C);
    const bool spectrum = need == Need::Spectrum;
    if (spectrum) {
        for (auto* v : {&s.low, &s.mid, &s.high, &s.b3_low, &s.b3_mid, &s.b3_high}) v->resize(C);
    }
    std::vector<float> row(L);
    std::vector<float> window;
    std::optional<analyze::RealFft> fft;
    std::size_t bins = 0;
    // Bin ranges [first, last) of the six bands, in the order of the result's vectors.
    std::array<std::array<std::size_t, 2>, 6> range{};
    if (spectrum) {
        window = hann_float(L);
        fft.emplace(L);
        bins = fft->bins();
        for (std::size_t b = 0; b < 3; ++b) {
            range[b] = {first_bin(FEATURE_BANDS[b].low_hz, L),
                        first_bin(FEATURE_BANDS[b].high_hz, L)};
            range[b + 3] = {first_bin(THREE_BANDS[b].low_hz, L),
                            first_bin(THREE_BANDS[b].high_hz, L)};
        }
    }
    std::array<std::vector<double>*, 6> sums = {&s.low,    &s.mid,    &s.high,
                                                &s.b3_low, &s.b3_mid, &s.b3_high};
    for (std::size_t c = 0; c < C; ++c) {
        frame_column(x, f, c, row.data());
        double peak = 0, sq = 0;
        for (float v : row) {
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
            sq += static_cast<double>(v) * static_cast<double>(v);
        }
        s.peak[c] = peak;
        s.rms[c] = std::sqrt(sq / static_cast<double>(L));
        if (!spectrum) continue;
        double* in = fft->input();
        for (std::size_t k = 0; k < L; ++k) in[k] = static_cast<double>(row[k] * window[k]);
        const double* p = fft->power();
        for (std::size_t b = 0; b < 6; ++b)
            (*sums[b])[c] = sum_bins(p, range[b][0], range[b][1], bins);
    }
    return s;
}

}  // namespace djcore::pioneerdb
