/*
 * Builds benchmark tracks whose beats are known exactly. `synthesise` lays out beat times from a
 * recipe, steady or, for the drifting variant, with a sinusoidally wandering tempo plus jitter,
 * records beats, downbeats and section starts into a `Truth`, and renders mono kick, snare, hats,
 * bass and a chord pad to those beats. `write_track` writes the samples as a 16-bit WAV beside the
 * target, has ffmpeg encode it into the format given by the extension, and deletes the WAV.
 * `write_edge` makes material with no beat to find: silence and drumless chord pads. Randomness
 * comes from a generator seeded by the recipe.
 */
#include "generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

#include "djcore/process/process.hpp"

namespace grid_bench {

namespace fs = std::filesystem;

namespace {

// Chord index `bar % 4` selects one root and one three-note pad chord. The bass plays at twice the
// listed root.
constexpr double ROOTS[4] = {55.0, 43.65, 65.41, 49.0};
constexpr double CHORDS[4][3] = {{220.0, 261.63, 329.63},
                                 {174.61, 220.0, 261.63},
                                 {261.63, 329.63, 392.0},
                                 {196.0, 246.94, 293.66}};

// Writes a 44-byte canonical header for mono 16-bit PCM: byte rate is rate × 2, block align 2, and
// the RIFF size is 36 plus the data bytes. Fields are written in the host's byte order.
void write_wav(const fs::path& path, const std::vector<float>& samples, int rate) {
    std::ofstream f(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per sample, e.g. 60 s at 44100 Hz gives 5,292,000 bytes.
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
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
        // Clamps to [-1, 1] before scaling by 32767 and rounding, e.g. 0.5 becomes 16384.
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
        f.write(reinterpret_cast<const char*>(&v), 2);
    }
}

// ffmpeg picks the codec from the output extension. MP3 is set to 256k, M4A to AAC at 192k, and
// anything else uses ffmpeg's defaults. `-y` overwrites a leftover file, and a nonzero exit throws
// with ffmpeg's stderr as the message.
void encode(const fs::path& wav, const fs::path& out) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", wav.string()};
    const std::string ext = out.extension().string();
    if (ext == ".mp3") argv.insert(argv.end(), {"-b:a", "256k"});
    if (ext == ".m4a") argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "192k"});
    argv.push_back(out.string());
    const auto r = djcore::process::_run(argv);
    if (r.returncode != 0) throw std::runtime_error(r.err);
}

}  // namespace

// Any value outside the listed variants falls through to "?".
const char* variant_name(Variant v) {
    switch (v) {
        case Variant::Plain:
            return "plain";
        case Variant::CutMidBar:
            return "cut_mid_bar";
        case Variant::QuietIntro:
            return "quiet_intro";
        case Variant::Swing:
            return "swing";
        case Variant::Breakbeat:
            return "breakbeat";
        case Variant::Breakdown:
            return "breakdown";
        case Variant::AccentFree:
            return "accent_free";
        case Variant::Drifting:
            return "drifting";
    }
    return "?";
}

std::vector<float> synthesise(const TrackRecipe& s, Truth& truth) {
    std::mt19937 rng(s.seed);
    std::uniform_real_distribution<double> uni(-1, 1);
    // Beat period in seconds, e.g. 128 BPM gives 0.46875 s.
    const double p = 60.0 / s.bpm;
    // CutMidBar starts 1 beat (even seed) or 3.5 beats (odd seed) before zero, so the file opens
    // inside a bar.
    const double start_beat = s.variant == Variant::CutMidBar ? 1 + 2.5 * (s.seed % 2) : 0;
    // Beat times: steady, or a wandering tempo with a little jitter.
    const double wander = s.variant == Variant::Drifting ? 0.01 + 0.01 * (s.seed % 3) / 2 : 0;
    // Tempo swings by ±1 %, ±1.5 % or ±2 % (seed % 3) over a period of 45 to 75 s (seed % 4).
    const double wander_period = 45 + 10 * (s.seed % 4);
    std::vector<double> beat_times;
    // Each step uses the tempo at the current beat time. `max(0, t)` keeps the beats before zero
    // at the nominal tempo. Generation runs one period past the end so the last sample still has a
    // beat.
    for (double t = -start_beat * p, beat_pos = 0; t < s.seconds + p;) {
        beat_times.push_back(t);
        const double bpm_now =
            s.bpm * (1 + wander * std::sin(2 * M_PI * std::max(0.0, t) / wander_period));
        t += 60.0 / bpm_now;
        beat_pos += 1;
    }
    std::normal_distribution<double> jitter(0, s.variant == Variant::Drifting ? 0.010 : 0.0);
    // Which beats lie in the file is decided before the jitter: a first beat that the jitter
    // moves a few ms before 0 s still sounds from the file's first sample and is the first "1".
    const std::vector<double> on_time = beat_times;
    // Jitter is drawn only after the on-time copy is made, so which beats count as inside the file
    // does not depend on it.
    for (double& t : beat_times) t += jitter(rng);
    truth.bpm = s.bpm;
    truth.steady = wander == 0;
    const int intro_bars = s.variant == Variant::QuietIntro ? 8 : 0;
    // Bars are counted over all generated beats, including those before zero.
    const int bars = static_cast<int>(beat_times.size() / 4);
    // The breakdown starts on the 16-bar boundary at or below the middle and lasts 16 bars, e.g.
    // 100 bars gives (50 / 16) × 16 = bar 48.
    const int breakdown_from = s.variant == Variant::Breakdown ? (bars / 2 / 16) * 16 : -1;
    for (std::size_t j = 0; j < beat_times.size(); ++j) {
        const double t = beat_times[j];
        // Beats outside the file are skipped, but `j` still counts them, so bar positions stay
        // tied to the generated start. With a 3.5-beat lead, j = 4 at 0.5 × p is the first
        // downbeat.
        if (on_time[j] < 0 || on_time[j] > s.seconds) continue;
        truth.beats.push_back(t);
        if (j % 4 == 0) truth.downbeats.push_back(t);
        const int bar = static_cast<int>(j / 4);
        const bool breakdown_edge =
            breakdown_from >= 0 && (bar == breakdown_from || bar == breakdown_from + 16);
        // Section starts are the downbeats of every 16th bar, the bar where the quiet intro ends,
        // and the breakdown's first bar and the bar after it.
        if (j % 4 == 0 && (bar % 16 == 0 || bar == intro_bars || breakdown_edge)) {
            truth.section_starts.push_back(t);
        }
    }
    // One sample per 1/rate second, e.g. 180 s at 44100 Hz gives 7,938,000 samples.
    const auto n = static_cast<std::size_t>(s.seconds * s.rate);
    std::vector<float> out(n);
    // Swing delays the off-16ths to 0.58–0.66 of the half beat. 0.5 keeps them straight.
    const double swing = s.variant == Variant::Swing ? 0.58 + 0.02 * (s.seed % 5) : 0.5;
    std::size_t beat = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / s.rate;
        while (beat + 1 < beat_times.size() && beat_times[beat + 1] <= t) ++beat;
        const double len =
            beat + 1 < beat_times.size() ? beat_times[beat + 1] - beat_times[beat] : p;
        const double in_beat = t - beat_times[beat];
        const int in_bar = static_cast<int>(beat % 4);
        const int bar = static_cast<int>(beat / 4);
        const int section = bar / 16;
        const bool in_breakdown =
            breakdown_from >= 0 && bar >= breakdown_from && bar < breakdown_from + 16;
        // Drums are silent during the intro bars and the breakdown. Bass and pad continue.
        const bool drums = bar >= intro_bars && !in_breakdown;
        const int chord = bar % 4;
        double v = 0;
        if (drums) {
            bool kick = true, snare = in_bar % 2 == 1;
            if (s.variant == Variant::AccentFree) snare = false;
            if (s.variant == Variant::Breakbeat) {
                kick = in_bar == 0 || in_bar == 2;
                // An extra kick on the "and" of 3 and a ghost snare late in the bar.
                const double and3 = beat_times[beat] + len / 2;
                if (in_bar == 2 && t >= and3)
                    v += 0.5 * std::sin(2 * M_PI * 55 * (t - and3)) * std::exp(-(t - and3) * 14);
            }
            if (kick)
                v += 0.7 * std::sin(2 * M_PI * 50 * in_beat * (1 + 2 * std::exp(-in_beat * 30))) *
                     std::exp(-in_beat * 12);
            if (snare)
                v += (0.25 * uni(rng) + 0.2 * std::sin(2 * M_PI * 190 * in_beat)) *
                     std::exp(-in_beat * 20);
            // 16th hats, the 2nd and 4th of each pair late by the swing ratio.
            for (int k = 0; k < 4; ++k) {
                // Hats at quarter-beat steps: pairs start at 0 and len / 2, and the second of each
                // pair is placed `swing` of the way through the half beat. k = 2, the off-beat
                // eighth, is loudest.
                const double pair = (k / 2) * len / 2;
                const double at = pair + (k % 2 ? swing * len / 2 : 0);
                if (in_beat >= at)
                    v += (k == 2 ? 0.12 : 0.05) * uni(rng) * std::exp(-(in_beat - at) * 80);
            }
        }
        // Bass on the bar's root every beat (also in the breakdown's absence of drums: held).
        v += (drums ? 0.3 : 0.15) * std::sin(2 * M_PI * ROOTS[chord] * 2 * t) *
             std::exp(-in_beat * (drums ? 4 : 0.5));
        double pad = 0;
        for (double f : CHORDS[chord]) pad += std::sin(2 * M_PI * f * t);
        // Pad level alternates between 0.06 and 0.09 every 16-bar section, giving a change at each
        // section start.
        const double level = 0.06 + 0.03 * (section % 2);
        v += level * pad;
        // Halving the mix keeps most peaks below the clamp in `write_wav`.
        out[i] = static_cast<float>(0.5 * v);
    }
    return out;
}

Truth write_track(const fs::path& path, const TrackRecipe& recipe) {
    Truth truth;
    const auto samples = synthesise(recipe, truth);
    // The temporary WAV appends ".wav" to the full name, e.g. "x.mp3.wav", so it never collides
    // with the target.
    const fs::path wav = path.string() + ".wav";
    write_wav(wav, samples, recipe.rate);
    encode(wav, path);
    fs::remove(wav);
    return truth;
}

void write_edge(const fs::path& path, const std::string& kind) {
    std::vector<float> s;
    // Silence is 60 s of zeros. "clip" is 4 s and "pad" is 60 s of chord pad changing every 3.7 s
    // with no drums. Any other kind yields an empty file.
    if (kind == "silence") s.assign(44100 * 60, 0.0f);
    if (kind == "clip" || kind == "pad") {
        s.resize(44100 * (kind == "clip" ? 4 : 60));
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / 44100;
            const int chord = static_cast<int>(t / 3.7) % 4;
            double v = 0;
            for (double f : CHORDS[chord]) v += std::sin(2 * M_PI * f * t);
            s[i] = static_cast<float>(0.1 * v);
        }
    }
    const fs::path wav = path.string() + ".wav";
    write_wav(wav, s, 44100);
    encode(wav, path);
    fs::remove(wav);
}

}  // namespace grid_bench
