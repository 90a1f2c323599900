// The offline set recognizer on generated audio: fingerprinting speed (index build per hour of
// music), the first-pass scan of a one-hour mix against 500 indexed tracks, and the memory the
// in-memory index needs per 100 hours of music.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "djcore/setidlib/fingerprint.hpp"
#include "djcore/setidlib/matcher.hpp"

namespace sl = djcore::setidlib;

namespace {

constexpr int RATE = sl::FINGERPRINT_RATE;
constexpr int LIBRARY_TRACKS = 500;
constexpr double TRACK_SECONDS = 120.0;

// Seeded quarter-second notes with a harmonic over a kick every half second, as the tests make.
std::vector<std::int16_t> synth(int seed, double seconds) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double r = std::fmod(
            std::abs(std::sin((std::floor(t * 4) + 1) * 12.9898 + seed * 78.233)) * 43758.5453,
            1.0);
        const double f = 110 * std::pow(2.0, std::floor(r * 24) / 12);
        const double v = 0.35 * std::sin(2 * M_PI * f * t) + 0.2 * std::sin(4 * M_PI * f * t) +
                         0.3 * std::sin(2 * M_PI * 55 * t) * std::exp(-20 * std::fmod(t, 0.5));
        out[i] = static_cast<std::int16_t>(v * 30000 / 0.85);
    }
    return out;
}

const sl::Matcher& library() {
    static const sl::Matcher matcher = [] {
        std::vector<sl::LibraryTrack> tracks;
        for (int k = 0; k < LIBRARY_TRACKS; ++k)
            tracks.push_back(
                {k, "Artist", "Track", sl::fingerprint_samples(synth(k, TRACK_SECONDS)).items});
        return sl::Matcher(std::move(tracks));
    }();
    return matcher;
}

// One hour: thirty of the library's tracks back to back.
const std::vector<std::int16_t>& hour_mix() {
    static const std::vector<std::int16_t> mix = [] {
        std::vector<std::int16_t> out;
        for (int k = 0; k < 30; ++k) {
            const auto t = synth(k * 16, TRACK_SECONDS);
            out.insert(out.end(), t.begin(), t.end());
        }
        return out;
    }();
    return mix;
}

void BM_IndexBuildTenMinutes(benchmark::State& state) {
    const auto audio = synth(7, 600);
    for (auto _ : state) benchmark::DoNotOptimize(sl::fingerprint_samples(audio));
    // Seconds per iteration × 6: the time one hour of music takes.
    state.counters["s_per_hour"] = benchmark::Counter(
        1.0 / 6.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IndexBuildTenMinutes)->Unit(benchmark::kSecond)->Iterations(3);

// The recognizer's first pass: the mix fingerprinted once, a 12 s window every 30 s matched.
void BM_FirstPassOneHourMix500Tracks(benchmark::State& state) {
    const auto& matcher = library();
    const auto& mix = hour_mix();
    int found = 0;
    for (auto _ : state) {
        const auto fp = sl::fingerprint_samples(mix);
        const auto per_window = static_cast<std::size_t>(12.0 / fp.item_seconds);
        const auto per_step = static_cast<std::size_t>(30.0 / fp.item_seconds);
        found = 0;
        for (std::size_t at = 0; at + per_window <= fp.items.size(); at += per_step)
            found += matcher.match(fp.items.data() + at, per_window).has_value();
    }
    state.counters["fragments_found"] = found;
    // Memory per 100 hours of indexed music, from this library of 500 two-minute tracks.
    state.counters["index_MB_per_100h"] = static_cast<double>(matcher.memory_bytes()) / 1e6 *
                                          (100 * 3600.0) / (LIBRARY_TRACKS * TRACK_SECONDS);
}
BENCHMARK(BM_FirstPassOneHourMix500Tracks)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace
