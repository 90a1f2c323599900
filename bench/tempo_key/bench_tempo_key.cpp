// Accuracy of the tag tempo and key detectors on generated tracks with a known truth (a program,
// not a timed test). Tempo: the grid benchmark's tracks, per variant. Key: tonic-heavy chord
// progressions in all 24 keys, plain, under loud drums and detuned; both key detectors, with
// their confusions and the MIREX weighted score, and the analysis time per audio minute.

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "djcore/analyze/key_detect.hpp"
#include "djcore/analyze/key_harmonic.hpp"
#include "djcore/analyze/tempo.hpp"
#include "generator.hpp"
#include "unit/analyze/tonal_synth.hpp"

namespace {

using djcore::analyze::KeyResult;

// Runs 47 tempi through five variants, 235 one-minute tracks at 22050 Hz. A hit needs the detected
// whole BPM to equal the true tempo folded by fold_bpm into the same range the detector was given.
void tempo_accuracy() {
    using grid_bench::Variant;
    const Variant variants[] = {Variant::Plain, Variant::Swing, Variant::Breakbeat,
                                Variant::AccentFree, Variant::CutMidBar};
    // Dance tempi (every whole BPM of 118-152 where 2:3 errors live), slower grooves and drum
    // and bass.
    std::vector<double> tempi = {85, 90, 95, 100, 105, 110, 114, 160, 165, 170, 174, 178};
    // Adds the 35 tempi from 118 to 152 inclusive to the 12 listed.
    for (int bpm = 118; bpm <= 152; ++bpm) tempi.push_back(bpm);
    int all = 0, all_exact = 0;
    for (const Variant v : variants) {
        int n = 0, exact = 0;
        std::string misses;
        for (const double bpm : tempi) {
            grid_bench::TrackRecipe r;
            r.variant = v;
            r.bpm = bpm;
            r.seconds = 60;
            r.rate = 22050;
            // The seed follows the tempo, so a tempo gets the same seed in every variant.
            r.seed = static_cast<unsigned>(bpm);
            grid_bench::Truth truth;
            const auto samples = grid_bench::synthesise(r, truth);
            // Drum and bass is read in the 100-200 range, as a DJ sets it for such a set.
            const double low = bpm >= 160 ? 100 : 80;
            const auto got = djcore::analyze::bpm_from_samples(samples, low, 2 * low);
            const int want = djcore::analyze::fold_bpm(bpm, low, 2 * low);
            ++n;
            if (got == want) {
                ++exact;
            } else {
                // Each miss is logged as wanted→detected, or "none" when no tempo came back.
                misses += fmt::format(" {}→{}", want, got ? std::to_string(*got) : "none");
            }
        }
        fmt::print("{:<12} tempo exact {:>2}/{:<2}{}\n", grid_bench::variant_name(v), exact, n,
                   misses.empty() ? "" : "  misses:" + misses);
        all += n;
        all_exact += exact;
    }
    // The target is met at 231 of 235 or more.
    fmt::print("overall      tempo exact {}/{} ({:.1f} %); target >= 98 % {}\n\n", all_exact, all,
               100.0 * all_exact / all, all_exact >= 0.98 * all ? "met" : "NOT met");
}

enum class Relation { Exact, Fifth, Relative, Parallel, Other };

// How a detected key relates to the true one (tonic pitch class, minor).
Relation relation(int tonic, bool minor, const KeyResult& got) {
    // A missing key counts as Other. The name is a pitch name with a trailing m for minor, and the
    // loop below stops only on a name found in PITCHES.
    if (!got.key) return Relation::Other;
    const std::string& k = *got.key;
    const bool got_minor = k.back() == 'm';
    const std::string name = got_minor ? k.substr(0, k.size() - 1) : k;
    int got_tonic = 0;
    while (djcore::PITCHES[static_cast<std::size_t>(got_tonic)] != name) ++got_tonic;
    // d is the detected tonic's distance above the true one, kept in 0-11 by adding 12 before the
    // second modulo.
    const int d = ((got_tonic - tonic) % 12 + 12) % 12;
    if (got_minor == minor) {
        if (d == 0) return Relation::Exact;
        // A fifth either way: G over C gives 7, F over C gives 5.
        if (d == 7 || d == 5) return Relation::Fifth;
        return Relation::Other;
    }
    if (d == 0) return Relation::Parallel;
    // The relative minor lies three semitones below its major.
    if ((!minor && d == 9) || (minor && d == 3)) return Relation::Relative;
    return Relation::Other;
}

struct Tally {
    int n = 0, exact = 0, fifth = 0, relative = 0, parallel = 0;
    double seconds = 0;
    void add(Relation r) {
        ++n;
        exact += r == Relation::Exact;
        fifth += r == Relation::Fifth;
        relative += r == Relation::Relative;
        parallel += r == Relation::Parallel;
    }
    // Weights are exact 1, fifth 0.5, relative 0.3 and parallel 0.2. Example: 20 exact, 2 fifths,
    // 1 relative and 1 parallel of 24 give 21.5 / 24 = 0.896.
    double mirex() const { return (exact + 0.5 * fifth + 0.3 * relative + 0.2 * parallel) / n; }
};

// Seven groups of 24 keys give 168 tracks, and both detectors get the same samples for each.
void key_accuracy() {
    const struct {
        const char* name;
        bool drums;
        bool loop;
        double detune;
    } groups[] = {{"cadence", false, false, 0},      {"cadence+drums", true, false, 0},
                  {"loop", false, true, 0},          {"loop+drums", true, true, 0},
                  {"detuned +30", false, false, 30}, {"detuned -30", true, true, -30},
                  {"detuned +18", true, false, 18}};
    using Detector = std::function<KeyResult(const std::vector<float>&)>;
    const std::pair<const char*, Detector> detectors[] = {
        {"classic", djcore::analyze::key_from_samples},
        {"harmonic", djcore::analyze::key_from_samples_harmonic}};
    Tally overall[2];
    double audio_minutes = 0;
    bool harmonic_never_worse = true;
    for (const auto& g : groups) {
        Tally t[2];
        // Keys 0-11 are the majors on each pitch class, 12-23 the minors.
        for (int key = 0; key < 24; ++key) {
            korvel_test::TonalRecipe r;
            r.tonic = key % 12;
            r.minor = key >= 12;
            r.drums = g.drums;
            r.detune_cents = g.detune;
            r.loop = g.loop;
            r.seed = static_cast<unsigned>(key + 1);
            const auto samples = korvel_test::synthesise_tonal(r);
            // Counted once per track although both detectors are timed on it, so each detector's
            // seconds per audio minute is its own.
            audio_minutes += r.seconds / 60;
            for (int d = 0; d < 2; ++d) {
                const auto t0 = std::chrono::steady_clock::now();
                // Only the detector call is timed, not the synthesis.
                const KeyResult got = detectors[d].second(samples);
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                const Relation rel = relation(r.tonic, r.minor, got);
                t[d].add(rel);
                t[d].seconds += s;
                overall[d].add(rel);
                overall[d].seconds += s;
            }
        }
        // The harmonic detector must match or beat the classic one on both the exact count and
        // MIREX in every group, not only overall.
        harmonic_never_worse =
            harmonic_never_worse && t[1].exact >= t[0].exact && t[1].mirex() >= t[0].mirex();
        for (int d = 0; d < 2; ++d) {
            fmt::print(
                "{:<14} {:<8} key exact {:>2}/{}  fifth {:>2}  relative {:>2}  parallel {:>2}  "
                "MIREX {:.3f}\n",
                g.name, detectors[d].first, t[d].exact, t[d].n, t[d].fifth, t[d].relative,
                t[d].parallel, t[d].mirex());
        }
    }
    for (int d = 0; d < 2; ++d) {
        fmt::print(
            "overall        {:<8} key exact {}/{} ({:.1f} %)  MIREX {:.3f}  {:.3f} s per audio "
            "minute\n",
            detectors[d].first, overall[d].exact, overall[d].n,
            100.0 * overall[d].exact / overall[d].n, overall[d].mirex(),
            overall[d].seconds / audio_minutes);
    }
    const auto yes = [](bool met) { return met ? "met" : "NOT met"; };
    const Tally& h = overall[1];
    // The targets are judged on the harmonic detector's totals alone.
    fmt::print(
        "harmonic targets: key exact >= 85 % {}; MIREX >= 0.90 {}; no group worse than "
        "classic {}\n",
        yes(h.exact >= 0.85 * h.n), yes(h.mirex() >= 0.90), yes(harmonic_never_worse));
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument both parts run; "tempo" or "key" picks one, and any other word runs
    // neither.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "tempo") tempo_accuracy();
    if (only.empty() || only == "key") key_accuracy();
}
