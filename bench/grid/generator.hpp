#pragma once
// Generated dance tracks with a known truth: synthesised kick, snare, hats, bass and chord
// pads in 16-bar sections, with the variants that trouble a grid analyzer.

#include <filesystem>
#include <string>
#include <vector>

namespace grid_bench {

enum class Variant {
    Plain,
    CutMidBar,   // the file starts inside a bar
    QuietIntro,  // 8 bars of pads only, then the drums
    Swing,       // 16th hats late by a swing ratio
    Breakbeat,   // syncopated kick and snare
    Breakdown,   // a drumless 16-bar section in the middle
    AccentFree,  // kick on every beat, no snare: only bass and chords mark the bar
    Drifting,    // the tempo wanders ±1-2 % with ±10 ms jitter
};

struct TrackRecipe {
    std::string name;
    Variant variant = Variant::Plain;
    double bpm = 124;
    double seconds = 200;
    int rate = 44100;
    std::string ext = ".mp3";  // .mp3, .flac, .m4a
    unsigned seed = 1;
};

struct Truth {
    double bpm = 0;                      // 0: no beat (silence, pad, clip)
    std::vector<double> beats;           // seconds
    std::vector<double> downbeats;       // seconds
    std::vector<double> section_starts;  // seconds, every 16 bars and at the breakdown
    bool steady = true;
};

// Mono samples at `recipe.rate` and their truth.
std::vector<float> synthesise(const TrackRecipe& recipe, Truth& truth);

// Writes the track (WAV through ffmpeg into recipe.ext) and gives its truth.
Truth write_track(const std::filesystem::path& path, const TrackRecipe& recipe);

// The edge cases: silence, a 4-second clip, a beatless pad.
void write_edge(const std::filesystem::path& path, const std::string& kind);

const char* variant_name(Variant v);

}  // namespace grid_bench
