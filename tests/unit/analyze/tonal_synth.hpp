#pragma once
// Generated tonal tracks with a known key (shared with the tempo/key benchmark): a chord
// progression with a clear tonic, played by pads with harmonics and a bass on the chord roots,
// optionally under loud drums and detuned.

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace korvel_test {

struct TonalRecipe {
    int tonic = 9;  // pitch class, C = 0
    bool minor = true;
    bool drums = false;
    // false: a cadential progression (I IV I V vi IV V I); true: the four-chord loop of dance
    // music (I V vi IV, or i VI III VII in minor, whose chords are the relative key's), the
    // tonic held twice as long.
    bool loop = false;
    double detune_cents = 0;
    double bpm = 124;
    double seconds = 30;
    int rate = 22050;
    unsigned seed = 1;
};

namespace tonal_detail {

struct Chord {
    int root;  // semitones above the tonic
    int third;
    int fifth;
};

// Tonic-heavy progressions: the tonic opens and closes every four bars and comes back in the
// middle. Minor keys use the harmonic minor's dominant (the raised leading tone).
constexpr Chord MAJOR[] = {{0, 4, 7},   {5, 9, 12}, {0, 4, 7},   {7, 11, 14},
                           {9, 12, 16}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}};
constexpr Chord MINOR[] = {{0, 3, 7},   {5, 8, 12}, {0, 3, 7},   {7, 11, 14},
                           {8, 12, 15}, {5, 8, 12}, {7, 11, 14}, {0, 3, 7}};
constexpr Chord MAJOR_LOOP[] = {{0, 4, 7},  {0, 4, 7}, {7, 11, 14}, {9, 12, 16},
                                {5, 9, 12}, {0, 4, 7}, {0, 4, 7},   {7, 11, 14}};
constexpr Chord MINOR_LOOP[] = {{0, 3, 7},    {0, 3, 7}, {8, 12, 15}, {3, 7, 10},
                                {10, 14, 17}, {0, 3, 7}, {0, 3, 7},   {8, 12, 15}};

inline double note_hz(int semitones_above_a3, double detune) {
    return 220.0 * std::pow(2.0, (semitones_above_a3 + detune / 100.0) / 12.0);
}

// A tone with six harmonics falling off as 1/n: a soft saw, as pads and synth basses are.
inline double rich(double hz, double t) {
    double v = 0;
    for (int n = 1; n <= 6; ++n) v += std::sin(2 * std::numbers::pi * hz * n * t) / n;
    return v;
}

}  // namespace tonal_detail

inline std::vector<float> synthesise_tonal(const TonalRecipe& r) {
    const std::size_t n = static_cast<std::size_t>(r.seconds * r.rate);
    std::vector<float> out(n);
    std::mt19937 rng(r.seed);
    std::uniform_real_distribution<double> noise(-1, 1);
    const double beat = 60.0 / r.bpm;
    const double bar = 4 * beat;
    // The tonic's pitch class as semitones above A3, kept within one octave.
    const int base = ((r.tonic - 9) % 12 + 12) % 12;
    const auto& chords = r.loop ? (r.minor ? tonal_detail::MINOR_LOOP : tonal_detail::MAJOR_LOOP)
                                : (r.minor ? tonal_detail::MINOR : tonal_detail::MAJOR);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / r.rate;
        const int bar_index = static_cast<int>(t / bar);
        const tonal_detail::Chord& c = chords[bar_index % 8];
        const double in_bar = std::fmod(t, bar);
        const double in_beat = std::fmod(t, beat);
        const double attack = std::min(1.0, in_bar / 0.03);
        double pad = 0;
        for (const int s : {c.root, c.third, c.fifth})
            pad += tonal_detail::rich(tonal_detail::note_hz(base + s, r.detune_cents), t);
        double v = 0.05 * pad * attack;
        // The bass on the chord's root, two octaves down, on every beat.
        v += 0.18 *
             tonal_detail::rich(tonal_detail::note_hz(base + c.root - 24, r.detune_cents), t) *
             std::exp(-in_beat * 3);
        if (r.drums) {
            v += 0.9 *
                 std::sin(2 * std::numbers::pi * 50 * in_beat * (1 + 2 * std::exp(-in_beat * 30))) *
                 std::exp(-in_beat * 10);
            const double off = std::fmod(in_beat + beat / 2, beat);
            v += 0.25 * noise(rng) * std::exp(-off * 50);
            if (static_cast<int>(t / beat) % 2 == 1) {
                v += 0.4 * noise(rng) * std::exp(-in_beat * 18);
            }
        }
        out[i] = static_cast<float>(0.5 * v);
    }
    return out;
}

}  // namespace korvel_test
