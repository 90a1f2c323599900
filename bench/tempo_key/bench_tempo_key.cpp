// Accuracy of the tag tempo detector on generated tracks with a known tempo (a program, not a
// timed test): per variant, how many tracks get their tempo exactly, and the misses.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "djcore/analyze/tempo.hpp"
#include "generator.hpp"

int main() {
    using grid_bench::Variant;
    const Variant variants[] = {Variant::Plain, Variant::Swing, Variant::Breakbeat,
                                Variant::AccentFree, Variant::CutMidBar};
    // Dance tempi (every whole BPM of 118-152 where 2:3 errors live), slower grooves and drum
    // and bass.
    std::vector<double> tempi = {85, 90, 95, 100, 105, 110, 114, 160, 165, 170, 174, 178};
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
                misses += fmt::format(" {}→{}", want, got ? std::to_string(*got) : "none");
            }
        }
        fmt::print("{:<12} tempo exact {:>2}/{:<2}{}\n", grid_bench::variant_name(v), exact, n,
                   misses.empty() ? "" : "  misses:" + misses);
        all += n;
        all_exact += exact;
    }
    fmt::print("overall      tempo exact {}/{} ({:.1f} %)\n", all_exact, all,
               100.0 * all_exact / all);
}
