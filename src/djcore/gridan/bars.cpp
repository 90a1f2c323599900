/*
 * Finds where the bar starts on a constant beat grid, and where phrases change, from per-frame
 * features. find_bar_phase takes one chroma vector and one low-band peak per beat, standardises
 * both and lets each beat vote for its position in the bar. find_phrase_changes describes each
 * bar, scores the novelty between whole phrases on either side, and lets novelty peaks vote for
 * the phrase phase. Both turn seconds into frames through span and peak_near, which clip to the
 * features, so a grid reaching past either end reads nothing outside them.
 */
#include "djcore/gridan/bars.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace djcore::gridan {

namespace {

using Chroma = std::array<double, 12>;

// The frames of [from_sec, to_sec), clipped to the features.
std::pair<long, long> span(const Features& f, double from_sec, double to_sec) {
    const long n = static_cast<long>(f.onset.size());
    // Times round to the nearest frame; a time before the first frame or after the last clamps to
    // 0 or n, so the span can be empty.
    const long a = std::clamp(static_cast<long>(std::lround(time_frame(from_sec))), 0L, n);
    const long b = std::clamp(static_cast<long>(std::lround(time_frame(to_sec))), 0L, n);
    return {a, b};
}

// The largest value in the three frames around the time; starting from 0 means negative values,
// and frames wholly outside the vector, give 0.
double peak_near(const std::vector<double>& v, double sec) {
    const long n = static_cast<long>(v.size());
    const long c = std::lround(time_frame(sec));
    double best = 0;
    for (long i = c - 1; i <= c + 1; ++i) {
        if (i >= 0 && i < n) best = std::max(best, v[static_cast<std::size_t>(i)]);
    }
    return best;
}

Chroma mean_chroma(const Features& f, long a, long b) {
    Chroma c{};
    for (long i = a; i < b; ++i) {
        for (std::size_t k = 0; k < 12; ++k) c[k] += f.chroma[static_cast<std::size_t>(i)][k];
    }
    // Scaling to unit length makes the frame count irrelevant and puts any distance between two
    // vectors in 0..2; an empty span stays all zero.
    const double norm = std::sqrt(std::inner_product(c.begin(), c.end(), c.begin(), 0.0));
    if (norm > 0) {
        for (double& v : c) v /= norm;
    }
    return c;
}

double distance(const Chroma& x, const Chroma& y) {
    double d = 0;
    for (std::size_t k = 0; k < 12; ++k) d += (x[k] - y[k]) * (x[k] - y[k]);
    return std::sqrt(d);
}

void standardise(std::vector<double>& v) {
    if (v.empty()) return;
    const double n = static_cast<double>(v.size());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / n;
    double var = 0;
    for (double x : v) var += (x - mean) * (x - mean);
    const double sd = std::sqrt(var / n);
    // A constant series has sd 0 and becomes all zeros, with no division by zero.
    for (double& x : v) x = sd > 1e-9 ? (x - mean) / sd : 0.0;
}

}  // namespace

BarPhase find_bar_phase(const Features& f, double offset_sec, double period_sec) {
    const double end_sec = frame_time(static_cast<double>(f.onset.size()));
    // Only whole beats from the offset to the end count; fewer than two bars give the default,
    // phase 0 with confidence 0.
    const long beats = static_cast<long>((end_sec - offset_sec) / period_sec);
    if (beats < 2 * BEATS_PER_BAR) return {};
    std::vector<double> harmonic(static_cast<std::size_t>(beats)), low(harmonic.size());
    Chroma previous{};
    for (long k = 0; k < beats; ++k) {
        const double t = offset_sec + static_cast<double>(k) * period_sec;
        const auto [a, b] = span(f, t, t + period_sec);
        const Chroma c = mean_chroma(f, a, b);
        // Beat 0 has no beat before it, so its harmonic value is 0 and the voting below starts at
        // beat 1.
        harmonic[static_cast<std::size_t>(k)] = k == 0 ? 0.0 : distance(c, previous);
        previous = c;
        low[static_cast<std::size_t>(k)] = peak_near(f.low, t);
    }
    standardise(harmonic);
    standardise(low);
    // Chord changes say most about the bar; the low band breaks ties where the harmony stays.
    std::array<double, BEATS_PER_BAR> score{};
    std::array<int, BEATS_PER_BAR> count{};
    for (long k = 1; k < beats; ++k) {
        const auto p = static_cast<std::size_t>(k % BEATS_PER_BAR);
        score[p] += harmonic[static_cast<std::size_t>(k)] + 0.5 * low[static_cast<std::size_t>(k)];
        ++count[p];
    }
    for (std::size_t p = 0; p < score.size(); ++p) score[p] /= std::max(1, count[p]);
    std::array<double, BEATS_PER_BAR> sorted = score;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    BarPhase out;
    out.phase = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    const double spread = sorted.front() - sorted.back();
    // Confidence is the winner's lead over the runner-up, taken against the full range. Scores
    // 1.0, 0.2, 0.1 and 0.0 give (1.0 − 0.2)/1.0 = 0.8; equal scores give 0.
    out.confidence = spread > 1e-9 ? (sorted[0] - sorted[1]) / spread : 0.0;
    return out;
}

std::vector<PhraseChange> find_phrase_changes(const Features& f, double first_downbeat_sec,
                                              double period_sec) {
    const double bar_sec = period_sec * BEATS_PER_BAR;
    const double end_sec = frame_time(static_cast<double>(f.onset.size()));
    // Only whole bars count; a partial last bar is dropped.
    const long bars = static_cast<long>((end_sec - first_downbeat_sec) / bar_sec);
    if (bars < 1) return {};
    // One description per bar: chroma, loudness and low-band activity.
    struct Bar {
        Chroma chroma{};
        double energy = 0, low = 0;
    };
    std::vector<Bar> desc(static_cast<std::size_t>(bars));
    for (long m = 0; m < bars; ++m) {
        const double t = first_downbeat_sec + static_cast<double>(m) * bar_sec;
        const auto [a, b] = span(f, t, t + bar_sec);
        Bar& d = desc[static_cast<std::size_t>(m)];
        d.chroma = mean_chroma(f, a, b);
        for (long i = a; i < b; ++i) {
            d.energy += f.energy[static_cast<std::size_t>(i)];
            d.low += f.low[static_cast<std::size_t>(i)];
        }
        // An empty span, such as a bar clipped at the end, divides by 1 and keeps its zeros.
        const double frames = std::max(1L, b - a);
        d.energy /= frames;
        d.low /= frames;
    }
    // The loudest bar's low band sets the scale, so the low term below lies in 0..1; the floor
    // avoids a division by zero in a track with no low band.
    double low_scale = 1e-9;
    for (const Bar& d : desc) low_scale = std::max(low_scale, d.low);
    // Novelty at bar m: the phrase before against the phrase after. Only whole phrases on both
    // sides compare fairly (a cycle of four chords averages out over four bars, not over two).
    const auto novelty = [&](long m) {
        // With 4-bar phrases and 10 bars, only bars 4 to 6 score; every other bar gets 0.
        if (m < BARS_PER_PHRASE || m + BARS_PER_PHRASE > bars) return 0.0;
        Bar before{}, after{};
        for (long j = 0; j < BARS_PER_PHRASE; ++j) {
            const Bar& b = desc[static_cast<std::size_t>(m - BARS_PER_PHRASE + j)];
            const Bar& a = desc[static_cast<std::size_t>(m + j)];
            for (std::size_t k = 0; k < 12; ++k) {
                before.chroma[k] += b.chroma[k] / BARS_PER_PHRASE;
                after.chroma[k] += a.chroma[k] / BARS_PER_PHRASE;
            }
            before.energy += b.energy / BARS_PER_PHRASE;
            after.energy += a.energy / BARS_PER_PHRASE;
            before.low += b.low / BARS_PER_PHRASE;
            after.low += a.low / BARS_PER_PHRASE;
        }
        // Energy is log10, and a near-silent bar can lie many units below music, so the energy
        // term is capped at 3.
        return distance(before.chroma, after.chroma) +
               std::min(3.0, std::abs(before.energy - after.energy)) +
               std::abs(before.low - after.low) / low_scale;
    };
    std::vector<double> value(static_cast<std::size_t>(bars));
    for (long m = 0; m < bars; ++m) value[static_cast<std::size_t>(m)] = novelty(m);
    // The music's first downbeat is where a DJ starts the track: as strong as the strongest.
    value[0] = *std::max_element(value.begin(), value.end());
    // Novelty rises and falls over the bars around a change; only its peaks vote for the phase.
    std::array<double, BARS_PER_PHRASE> phase_score{};
    // A bar votes when it is higher than the bar before and not lower than the bar after, so a
    // plateau votes once, at its first bar. Bar 0 and the last bar never vote; with no peaks all
    // scores stay 0 and max_element picks phase 0.
    for (long m = 1; m + 1 < bars; ++m) {
        const double v = value[static_cast<std::size_t>(m)];
        if (v > value[static_cast<std::size_t>(m - 1)] &&
            v >= value[static_cast<std::size_t>(m + 1)]) {
            phase_score[static_cast<std::size_t>(m % BARS_PER_PHRASE)] += v;
        }
    }
    const long phase =
        std::max_element(phase_score.begin(), phase_score.end()) - phase_score.begin();
    std::vector<PhraseChange> out;
    // Changes start at the winning phase, so the first lies on first_downbeat_sec only when that
    // phase is 0. Each change carries its novelty and the mean energy of up to one phrase of bars,
    // with fewer bars at the end.
    for (long m = phase; m < bars; m += BARS_PER_PHRASE) {
        double energy = 0;
        const long last = std::min(bars, m + BARS_PER_PHRASE);
        for (long j = m; j < last; ++j) energy += desc[static_cast<std::size_t>(j)].energy;
        out.push_back({first_downbeat_sec + static_cast<double>(m) * bar_sec,
                       value[static_cast<std::size_t>(m)], energy / static_cast<double>(last - m)});
    }
    return out;
}

}  // namespace djcore::gridan
