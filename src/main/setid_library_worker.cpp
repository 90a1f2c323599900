// The offline set recognizer: the recognition worker's command line and output protocol, but
// it knows only the user's own indexed tracks. The scanned stretch is fingerprinted once and
// each fragment is a window of its items; variants are decoded again only for fragments that
// found nothing.

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "djcore/common/numbers.hpp"
#include "djcore/setidlib/fingerprint.hpp"
#include "djcore/setidlib/library_store.hpp"

namespace {

namespace sl = djcore::setidlib;
using nlohmann::json;

// Values from the command line. `end` stays empty unless a nonnegative --end was given, and run
// then scans to `duration`. `variants` is the raw comma-separated text that run splits into names.
struct Options {
    std::string audio, ffmpeg = "ffmpeg", index, variants;
    double duration = 0, step = 30, window = 12, start = 0;
    std::optional<double> end;
    int concurrency = 2;
};

// The ffmpeg filter of a variant and how many seconds of the mix one second of it takes.
std::optional<std::pair<std::string, double>> variant_filter(const std::string& name) {
    // Only two kinds of names are accepted. "hp150" gives a 150 Hz high-pass at ratio 1. "r"
    // followed by a number gives a rate change; for example "r1.08" gives asetrate=47628 and ratio
    // 1.08, so a 12 s window reads 12.96 s of the mix.
    if (name == "hp150") return std::pair{std::string("highpass=f=150"), 1.0};
    if (name.size() > 1 && name[0] == 'r') {
        const auto rate = djcore::parse_double(name.substr(1));
        // An unparsable or non-positive rate gives no filter, and run skips that name.
        if (!rate || *rate <= 0) return std::nullopt;
        // Tempo and pitch together, as a pitch fader plays it.
        return std::pair{
            fmt::format("aresample=44100,asetrate={:.0f},aresample=44100", 44100 * *rate), *rate};
    }
    // Every other name gives no filter and is skipped as well.
    return std::nullopt;
}

// Builds the output line for a match. The key is the library id prefixed with "lib:", and
// "variant" appears only when the match came from a variant pass.
json hit(double t, const sl::LibraryTrack& track, double offset,
         const std::optional<std::string>& variant) {
    json j = {{"t", t},
              {"ok", true},
              {"key", "lib:" + std::to_string(track.id)},
              {"offset", offset},
              {"artist", track.artist},
              {"title", track.title}};
    if (variant) j["variant"] = *variant;
    return j;
}

int run(const Options& o) {
    // An index with no tracks ends the run with code 3. That keeps it apart from code 1, which
    // main uses for exceptions.
    const sl::Matcher matcher(sl::load_library(o.index));
    if (matcher.tracks().empty()) {
        std::cout << "De bibliotheek-index is leeg of ontbreekt — maak hem met korvel setid index."
                  << std::endl;
        return 3;
    }
    // --end is clamped to --duration; for example, --end 500 with a duration of 400 scans to 400.
    const double end = o.end ? std::min(*o.end, o.duration) : o.duration;
    std::vector<double> starts;
    // The 1e-6 tolerance keeps accumulated float error from adding a fragment that starts at
    // `end`. Each start is rounded to milliseconds; for example, start 0, step 30 and end 100 give
    // 0, 30, 60 and 90.
    for (double t = o.start; t < end - 1e-6; t += o.step)
        starts.push_back(std::round(t * 1000) / 1000);
    // The fragment count is printed before any fragment line. It is printed even when there are
    // none, and the run then returns 0.
    std::cout << starts.size() << " fragmenten" << std::endl;
    if (starts.empty()) return 0;

    // The stretch runs from `start` to `end` plus one window, so the last fragment's window is
    // covered. For example, start 0, end 100 and window 12 fingerprint 112 s. Variant passes later
    // decode only their own fragment, with their own filter.
    const auto stretch =
        sl::fingerprint_file(o.audio, o.start, end - o.start + o.window, "", o.ffmpeg);
    const double item = stretch.item_seconds;
    std::vector<std::string> variants;
    // `from` may reach size() so that the piece after the last comma is taken. When find fails,
    // min turns npos into size(). Empty pieces are dropped, so "hp150,,r1.08," yields just "hp150"
    // and "r1.08".
    for (std::size_t from = 0; from <= o.variants.size();) {
        const auto comma = std::min(o.variants.find(',', from), o.variants.size());
        if (comma > from) variants.push_back(o.variants.substr(from, comma - from));
        from = comma + 1;
    }
    for (const double t : starts) {
        // The window is shortened near the end so it never passes --duration; for example,
        // duration 100, t 90 and window 12 give 10.
        const double window = std::min(o.window, std::max(0.0, o.duration - t));
        // Items whose audio lies inside [t, t + window).
        const auto first = static_cast<std::size_t>(
            std::max(0.0, std::ceil((t - o.start - stretch.delay_seconds) / item)));
        const auto last =
            std::min(stretch.items.size(),
                     static_cast<std::size_t>(std::max(
                         0.0, std::floor((t + window - o.start - stretch.delay_seconds) / item))));
        // A fragment without a match is printed with ok false.
        json out = {{"t", t}, {"ok", false}};
        // A window shorter than one item, or one lying past the decoded items, is not matched at
        // all.
        if (last > first) {
            if (const auto m = matcher.match(stretch.items.data() + first, last - first)) {
                // The song's position at the fragment's start, in the mix's time.
                const double at_first = o.start + stretch.seconds_at(first);
                // m->offset counts items into the song at the first matched item. Subtracting
                // at_first − t moves that position back to the fragment's start. For example, 500
                // items of 0.1 s, delay 0, at_first 30.05 and t 30 give 49.95.
                const double offset = m->offset * item + stretch.delay_seconds - (at_first - t);
                out = hit(t, matcher.tracks()[m->track], offset, std::nullopt);
            }
        }
        for (const auto& name : variants) {
            // Variants are tried in the order given, and only until one of them matches.
            if (out["ok"].get<bool>()) break;
            const auto v = variant_filter(name);
            if (!v) continue;
            // Each variant decodes only this fragment: window × ratio seconds of the mix, starting
            // at t.
            const auto fp =
                sl::fingerprint_file(o.audio, t, window * v->second, v->first, o.ffmpeg);
            // Here the offset is just item count × item length × ratio, with no delay or
            // first-item correction.
            if (const auto m = matcher.match(fp.items.data(), fp.items.size()))
                out = hit(t, matcher.tracks()[m->track], m->offset * item * v->second, name);
        }
        // One compact JSON line per fragment. Invalid UTF-8 in tags is replaced instead of making
        // dump throw.
        std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Recognises the fragments of a mix among the tracks of your indexed library."};
    Options o;
    // −1 marks "not given"; only a nonnegative value becomes o.end.
    double end = -1;
    app.add_option("AUDIO", o.audio)->required();
    app.add_option("--ffmpeg", o.ffmpeg);
    app.add_option("--duration", o.duration)->required();
    app.add_option("--step", o.step);
    app.add_option("--window", o.window);
    app.add_option("--start", o.start);
    app.add_option("--end", end);
    app.add_option("--concurrency", o.concurrency);
    app.add_option("--variants", o.variants);
    app.add_option("--index", o.index)->required();
    CLI11_PARSE(app, argc, argv);
    if (end >= 0) o.end = end;
    try {
        // Any exception from run, such as a failed fingerprint, is printed on standard output and
        // ends the run with 1.
        return run(o);
    } catch (const std::exception& e) {
        std::cout << "Herkenner: " << e.what() << std::endl;
        return 1;
    }
}
