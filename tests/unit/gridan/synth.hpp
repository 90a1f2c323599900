#pragma once
// Generated tracks with a known grid: kick, hi-hat, snare, a bass line and chord pads that
// change every bar, so the true beats, downbeats and phrases are exact.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel_test {

// How far a found beat or downbeat may lie from the true one: well under a sixteenth note at
// club tempi.
inline constexpr double GRID_TOLERANCE_SEC = 0.070;

struct SynthTrack {
    double bpm = 124;
    double seconds = 30;
    int rate = 22050;
    // Where in the bar the track begins, in beats (0 = on a downbeat, 2.5 = cut mid-bar).
    double start_beat = 0;
    bool snare = true;       // off: four on the floor with no accent; bass and chords mark the bar
    bool drums = true;       // off: only the pad (no beat at all)
    int lead_from_bar = -1;  // a high lead line from this bar (counted from the first bar)
    int lead_to_bar = -1;
    // The tempo wanders by this fraction (0.02 = ±2 %) in a sine of this period.
    double wander = 0;
    double wander_period_sec = 40;

    double beat_sec() const { return 60.0 / bpm; }
    // The first downbeat at or after 0 s.
    double first_downbeat_sec() const {
        return (4 * std::ceil(start_beat / 4) - start_beat) * beat_sec();
    }
    // The start of bar m (m = 0 is the bar the track begins in).
    double bar_sec(int m) const { return (4.0 * m - start_beat) * beat_sec(); }
};

inline std::vector<float> synthesise(const SynthTrack& s) {
    const double p = s.beat_sec();
    const std::size_t n = static_cast<std::size_t>(s.seconds * s.rate);
    std::vector<float> out(n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    // A minor, F, C, G: roots and triads (Hz).
    const double roots[4] = {55.0, 43.65, 65.41, 49.0};
    const double chords[4][3] = {{220.0, 261.63, 329.63},
                                 {174.61, 220.0, 261.63},
                                 {261.63, 329.63, 392.0},
                                 {196.0, 246.94, 293.66}};
    const double lead[4] = {880.0, 987.77, 1046.5, 1174.66};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / s.rate;
        // Beats since the first bar's start: the integral of the (wandering) tempo.
        const double w = 2 * M_PI / s.wander_period_sec;
        const double beat_pos = (t + s.wander * (1 - std::cos(w * t)) / w) / p + s.start_beat;
        const double beat = std::floor(beat_pos);
        const double in_beat = (beat_pos - beat) * p;  // seconds since the last beat
        const int bar = static_cast<int>(std::floor(beat_pos / 4));
        const int beat_in_bar = static_cast<int>(beat) % 4;
        const int chord = bar % 4;
        const double in_bar = (beat_pos - 4.0 * bar) * p;
        double v = 0;
        if (s.drums) {
            v += 0.7 * std::sin(2 * M_PI * 50 * in_beat * (1 + 2 * std::exp(-in_beat * 30))) *
                 std::exp(-in_beat * 12);
            const double half = std::fmod(in_beat + p / 2, p);
            v += 0.12 * noise(rng) * std::exp(-half * 70);
            if (s.snare && beat_in_bar % 2 == 1)
                v += (0.25 * noise(rng) + 0.2 * std::sin(2 * M_PI * 190 * in_beat)) *
                     std::exp(-in_beat * 20);
            // The bass plays the bar's root on every beat.
            v += 0.3 * std::sin(2 * M_PI * roots[chord] * 2 * t) * std::exp(-in_beat * 4);
        }
        double pad = 0;
        for (double f : chords[chord]) pad += std::sin(2 * M_PI * f * t);
        v += 0.08 * pad * std::min(1.0, in_bar / 0.02);
        if (bar >= s.lead_from_bar && bar < s.lead_to_bar) {
            v += 0.12 * std::sin(2 * M_PI * lead[beat_in_bar] * t) * std::exp(-in_beat * 3);
        }
        out[i] = static_cast<float>(0.6 * v);
    }
    return out;
}

// 16-bit PCM WAV, mono.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                      int rate) {
    std::ofstream f(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * 2));
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(data);
    for (float s : samples) {
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
        f.write(reinterpret_cast<const char*>(&v), 2);
    }
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

// Thirty seconds at 124 BPM and 44.1 kHz whose tempo swings by `wander` (0.02 = ±2 %) in a
// 15-second sine.
inline void write_wandering_track(const std::filesystem::path& wav, double wander) {
    SynthTrack s;
    s.seconds = 30;
    s.rate = 44100;
    s.wander = wander;
    s.wander_period_sec = 15;
    write_wav(wav, synthesise(s), s.rate);
}

}  // namespace korvel_test
