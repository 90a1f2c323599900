#include "djcore/analyze/tempo.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "djcore/analyze/decode.hpp"
#include "djcore/analyze/spectrum.hpp"
#include "djcore/common/rounding.hpp"

namespace djcore::analyze {

namespace {

constexpr std::size_t FRAME = 1024;
constexpr std::size_t HOP = 512;

double lag_of(double bpm) {
    return 60.0 * ENVELOPE_RATE / bpm;
}

// The local maximum of acf within [centre - radius, centre + radius], refined by a parabola
// through it and its neighbours. Nothing when the window leaves the array.
std::optional<double> interpolated_peak(const std::vector<double>& acf, double centre,
                                        double radius) {
    const long lo = static_cast<long>(std::floor(centre - radius));
    const long hi = static_cast<long>(std::ceil(centre + radius));
    if (lo < 1 || hi + 1 >= static_cast<long>(acf.size())) return std::nullopt;
    long best = lo;
    for (long k = lo; k <= hi; ++k) {
        if (acf[static_cast<std::size_t>(k)] > acf[static_cast<std::size_t>(best)]) best = k;
    }
    const double a = acf[static_cast<std::size_t>(best - 1)];
    const double b = acf[static_cast<std::size_t>(best)];
    const double c = acf[static_cast<std::size_t>(best + 1)];
    const double denom = a - 2 * b + c;
    double offset = denom < 0 ? 0.5 * (a - c) / denom : 0.0;
    offset = std::clamp(offset, -0.5, 0.5);
    return static_cast<double>(best) + offset;
}

// The autocorrelation's largest value within one lag of `lag`.
double peak_near(const std::vector<double>& acf, double lag) {
    const auto k = static_cast<std::size_t>(round_half_even_int(lag));
    return std::max({acf[k - 1], acf[k], acf[k + 1]});
}

// How strongly the onsets repeat at every multiple of `period` (lags) below `horizon`.
double comb_energy(const std::vector<double>& acf, double period, double horizon) {
    double sum = 0;
    int count = 0;
    for (int m = 1; m * period + 2 < horizon; ++m, ++count) sum += peak_near(acf, m * period);
    return count > 0 ? sum / count : 0.0;
}

}  // namespace

std::optional<double> ternary_alternative(const std::vector<double>& acf, double winner_bpm) {
    // Eight seconds of lags hold enough repeats of any dance tempo, and the unbiased estimate
    // grows noisy towards the end of the array.
    const double horizon = std::min(8.0 * ENVELOPE_RATE, static_cast<double>(acf.size()) * 0.5);
    if (lag_of(winner_bpm) * 1.5 + 2 >= horizon) return std::nullopt;
    double best_peak = peak_near(acf, lag_of(winner_bpm)) * TERNARY_MARGIN;
    const double own_comb = comb_energy(acf, lag_of(winner_bpm), horizon);
    std::optional<double> best;
    // The alternative's own beat must repeat more strongly than the winner's, and so must the
    // whole train of its multiples: a 4/4 track read at 2:3 has half its "beats" on off-beats.
    for (const double ratio : {1.5, 2.0 / 3.0}) {
        const double bpm = winner_bpm * ratio;
        if (bpm < 60 || bpm >= 200) continue;
        const double peak = peak_near(acf, lag_of(bpm));
        if (peak > best_peak && comb_energy(acf, lag_of(bpm), horizon) > own_comb) {
            best = bpm;
            best_peak = peak;
        }
    }
    return best;
}

namespace {

// std::max(0.0, d) by value: the same result (0 for NaN and -0 too) without a reference to a
// temporary, which kept the running sum in memory.
double rise_of(double d) {
    return d > 0.0 ? d : 0.0;
}

// The flux of `cur` over `prev` over all `bins`, and in `low` over the first `low_bins` of them.
// Both sums add in bin order. The rises of a block of fixed size are taken on vectors first
// (a comparison per bin is a coin toss, a poor branch), then added one by one.
double flux(const double* __restrict prev, const double* __restrict cur, std::size_t bins,
            std::size_t low_bins, double& low) {
    constexpr std::size_t FLUX_BLOCK = 8;
    const std::size_t edge = std::min(low_bins, bins);
    double sum = 0;
    low = 0;
    std::size_t k = 0;
    for (; k < edge; ++k) {
        const double rise = rise_of(cur[k] - prev[k]);
        sum += rise;
        low += rise;
    }
    double rises[FLUX_BLOCK];
    for (; k + FLUX_BLOCK <= bins; k += FLUX_BLOCK) {
        for (std::size_t j = 0; j < FLUX_BLOCK; ++j) rises[j] = rise_of(cur[k + j] - prev[k + j]);
        for (const double rise : rises) sum += rise;
    }
    for (; k < bins; ++k) sum += rise_of(cur[k] - prev[k]);
    return sum;
}

// onset_envelopes on the first `count` samples, without copying them.
OnsetEnvelopes envelopes_of(const float* samples, std::size_t count) {
    if (count < FRAME) return {};
    const std::size_t frames = (count - FRAME) / HOP + 1;
    if (frames < 8) return {};
    const std::size_t low_bins = static_cast<std::size_t>(LOW_BAND_HZ * FRAME / SR) + 1;
    thread_local Spectrum spectrum(FRAME);
    std::vector<double> prev, cur;
    OnsetEnvelopes e;
    e.full.reserve(frames - 1);
    e.low.reserve(frames - 1);
    spectrum.magnitudes(samples, prev);
    for (std::size_t i = 1; i < frames; ++i) {
        spectrum.magnitudes(samples + i * HOP, cur);
        double low = 0;
        e.full.push_back(flux(prev.data(), cur.data(), cur.size(), low_bins, low));
        e.low.push_back(low);
        std::swap(prev, cur);
    }
    for (auto* flux : {&e.full, &e.low}) {
        const double mean =
            std::accumulate(flux->begin(), flux->end(), 0.0) / static_cast<double>(flux->size());
        for (double& v : *flux) v = std::max(0.0, v - mean);
    }
    return e;
}

}  // namespace

OnsetEnvelopes onset_envelopes(const std::vector<float>& samples) {
    return envelopes_of(samples.data(), samples.size());
}

std::vector<double> onset_envelope(const std::vector<float>& samples) {
    return onset_envelopes(samples).full;
}

std::vector<double> unbiased_autocorrelation(const std::vector<double>& envelope) {
    std::vector<double> r = autocorrelation_sums(envelope);
    const std::size_t n = r.size();
    for (std::size_t k = 0; k < n; ++k) r[k] /= static_cast<double>(n - k);
    return r;
}

std::optional<double> best_candidate(const std::vector<double>& acf) {
    const long n = static_cast<long>(acf.size());
    std::optional<double> best;
    double best_score = -INFINITY;
    for (int step = 0; step < 280; ++step) {
        const double bpm = 60.0 + 0.5 * step;
        const double lag = lag_of(bpm);
        const long k = round_half_even_int(lag);
        if (k < 2 || k >= n) continue;
        double score = acf[static_cast<std::size_t>(k)];
        const long k2 = round_half_even_int(2 * lag);
        if (k2 < n) score += 0.6 * acf[static_cast<std::size_t>(k2)];
        const double octaves = std::log2(bpm / 110.0) / 1.1;
        score *= std::exp(-0.5 * octaves * octaves);
        if (!best || score > best_score) {
            best = bpm;
            best_score = score;
        }
    }
    return best;
}

double refine_tempo(const std::vector<double>& acf, double candidate_bpm, double rate) {
    // The candidate grid and whole lags leave the period uncertain by up to half a lag. Each
    // doubling of the multiple halves that error, so the window of a quarter period stays
    // safely between neighbouring beats.
    double period = 60.0 * rate / candidate_bpm;
    auto first = interpolated_peak(acf, period, 1.0);
    if (!first) return candidate_bpm;
    period = *first;
    for (int multiple = 2; multiple <= 64; multiple *= 2) {
        const double centre = period * multiple;
        if (centre + period / 4 + 2 >= static_cast<double>(acf.size()) * 0.75) break;
        auto peak = interpolated_peak(acf, centre, std::max(1.0, period / 4));
        if (!peak) break;
        period = *peak / multiple;
    }
    return 60.0 * rate / period;
}

int fold_bpm(double bpm, double low, double high) {
    while (bpm >= high) bpm /= 2;
    while (bpm < low) bpm *= 2;
    return static_cast<int>(round_half_even_int(bpm));
}

std::optional<int> bpm_from_samples(const std::vector<float>& all, double low, double high) {
    const std::size_t used = std::min(all.size(), static_cast<std::size_t>(120) * SR);
    if (used < static_cast<std::size_t>(5) * SR) return std::nullopt;
    const auto envelopes = envelopes_of(all.data(), used);
    const auto& envelope = envelopes.full;
    if (envelope.empty() ||
        std::all_of(envelope.begin(), envelope.end(), [](double v) { return v == 0.0; })) {
        return std::nullopt;
    }
    const auto acf = unbiased_autocorrelation(envelope);
    auto candidate = best_candidate(acf);
    if (!candidate) return std::nullopt;
    const auto low_acf = unbiased_autocorrelation(envelopes.low);
    if (const auto ternary = ternary_alternative(low_acf, *candidate)) candidate = ternary;
    return fold_bpm(refine_tempo(acf, *candidate), low, high);
}

std::optional<int> detect_bpm(const std::filesystem::path& path, double low, double high) {
    return bpm_from_samples(_decode(path, 120), low, high);
}

}  // namespace djcore::analyze
