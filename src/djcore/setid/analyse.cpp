/*
 * Identifies a set's tracks. fetch_set supplies the audio and metadata, scan_set collects hits
 * over the whole audio, and merge_hits turns those hits into items. combine_with_tracklist then
 * matches the items against tracklist lines taken from the description, the chapters and, for
 * SoundCloud, the comments. With options.thorough, unknown stretches of at least MIN_GAP are
 * scanned again with the finer options, and the results replace each gap. Progress is reported per
 * phase (fetch, scan, refine) as a fraction with an estimate of the remaining seconds.
 */
#include "djcore/setid/analyse.hpp"

#include <fmt/format.h>

#include <chrono>

#include "djcore/setid/combine.hpp"
#include "djcore/setid/merge.hpp"
#include "djcore/setid/sc_comments.hpp"
#include "djcore/setid/set_fetch.hpp"
#include "djcore/setid/set_times.hpp"

namespace djcore::setid {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool is_gap(const Item& it) {
    return it.unknown && it.end - it.start >= MIN_GAP;
}

std::vector<Item> scan_gap(const fs::path& audio, double duration, const Item& gap,
                           const LogFn& log, const ScanOptions& scan,
                           const ScanProgressFn& progress, const HitFn& on_hit) {
    ScanOptions o = scan;
    // The gap is clamped to the audio's length, so only real audio is scanned.
    o.start = std::max(0.0, gap.start);
    o.end = std::min(duration, gap.end);
    const auto hits = scan_set(audio, duration, log, o, progress, on_hit);
    const auto found = _fit_in_gap(merge_hits(hits, duration, o.step, o.window), gap);
    if (!found.empty()) return found;
    // When the finer scan finds nothing inside the gap, the gap comes back unchanged except for
    // refined, so the caller still gets one item covering it.
    Item left = gap;
    left.refined = true;
    return {left};
}

// A song heard on both sides of a gap's edge comes back from the gap scan as its own item; one
// row per track is what the tracklist means.
std::vector<Item> join_repeats(const std::vector<Item>& items) {
    std::vector<Item> out;
    for (const auto& it : items) {
        // Only neighbouring known items with the same non-empty key are joined; an unknown item
        // between them keeps them apart.
        if (!out.empty() && !it.unknown && !out.back().unknown && it.key &&
            it.key == out.back().key) {
            Item& prev = out.back();
            prev.end = std::max(prev.end, it.end);
            prev.hits += it.hits;
            prev.last_hit = it.last_hit ? it.last_hit : prev.last_hit;
            if (!prev.variant) prev.variant = it.variant;
            // Two or more hits together raise the joined row's confidence to "hoog".
            if (prev.hits >= 2) prev.confidence = "hoog";
            continue;
        }
        out.push_back(it);
    }
    return out;
}

}  // namespace

ScanOptions fine_scan_options(const std::string& recognizer, const char* variants) {
    return {.step = FINE_STEP,
            .window = FINE_WINDOW,
            .concurrency = 2,
            .variants = variants,
            .recognizer = recognizer};
}

std::vector<Item> _fit_in_gap(const std::vector<Item>& items, const Item& gap) {
    std::vector<Item> out;
    for (Item it : items) {
        // Unknown pieces that end within 1 s of the gap's start, or begin within 1 s of its end,
        // are dropped. For a gap of 100–200, an unknown 90–100.8 is dropped, and an unknown
        // 150–230 is kept as 150–200.
        if (it.unknown && (it.end <= gap.start + 1.0 || it.start >= gap.end - 1.0)) continue;
        it.start = std::clamp(it.start, gap.start, gap.end);
        it.end = std::clamp(it.end, gap.start, gap.end);
        if (it.unknown) it.refined = true;
        out.push_back(std::move(it));
    }
    return out;
}

std::vector<Item> refine_gaps(const fs::path& audio, double duration,
                              const std::vector<Item>& items, const LogFn& log,
                              const ScanOptions& scan, const FractionFn& progress,
                              const HitFn& on_hit) {
    double total = 0;
    int count = 0;
    for (const auto& it : items)
        if (is_gap(it)) total += it.end - it.start, ++count;
    if (count == 0) return items;
    log(
        fmt::format("Onbekende stukken fijner scannen: {} gaten, samen {} (stap {:.0f} s, "
                    "fragment {:.0f} s, met tempo-correctie)…",
                    count, _fmt_t(total), scan.step, scan.window));
    const auto t0 = Clock::now();
    double done = 0;
    std::vector<Item> out;
    for (const auto& it : items) {
        if (!is_gap(it)) {
            out.push_back(it);
            continue;
        }
        const double length = it.end - it.start;
        // Progress spans all gaps. With gaps of 60 s and 40 s, halfway through the second the
        // fraction is (60 + 20) / 100 = 0.8, and after 40 s elapsed the remaining time is 40 / 0.8
        // × 0.2 = 10 s. No remaining time is given until more than 2% is done.
        const ScanProgressFn gap_progress = [&](int records, int fragments) {
            if (!progress || fragments <= 0) return;
            const double fraction = (done + length * records / fragments) / total;
            std::optional<double> remaining;
            if (fraction > 0.02) remaining = seconds_since(t0) / fraction * (1 - fraction);
            progress(fraction, remaining);
        };
        const auto found = scan_gap(audio, duration, it, log, scan, gap_progress, on_hit);
        out.insert(out.end(), found.begin(), found.end());
        done += length;
    }
    // Joining runs once over the whole list, so a track split at a gap's edge becomes one row
    // again.
    return join_repeats(out);
}

std::vector<Item> refine_gap(const fs::path& audio, double duration, const Item& gap,
                             const LogFn& log, const ScanOptions& scan) {
    // Scans a single gap with no progress or hit callbacks; unlike refine_gaps, it neither checks
    // the gap's length nor joins repeats.
    return scan_gap(audio, duration, gap, log, scan, nullptr, nullptr);
}

IdentifiedItems analyse_set(const std::string& source, const LogFn& log,
                            const AnalyseOptions& options, const PhaseProgressFn& progress,
                            const HitFn& on_hit) {
    const auto report = [&](const char* phase, double f, std::optional<double> rest) {
        if (progress) progress(phase, f, rest);
    };
    IdentifiedItems out;
    SetInfo& info = out.info;
    info = fetch_set(source, log, options.cookies_browser,
                     [&](double f, std::optional<double> rest) { report("fetch", f, rest); });
    // A non-positive duration from the fetch is replaced by probing the audio file.
    if (info.duration <= 0) info.duration = probe_duration(info.audio);
    const double duration = info.duration;

    const double estimate = estimate_scan_seconds(duration, options.step);
    std::string eta = fmt_eta(estimate);
    // A leading "nog " from fmt_eta is cut so that the estimate reads as a plain duration in this
    // line.
    if (eta.rfind("nog ", 0) == 0) eta.erase(0, 4);
    log(fmt::format("Set: {}  ({}) — herkennen duurt {}.", info.title, _fmt_t(duration), eta));

    std::vector<ListedEntry> listed = parse_tracklist_text(info.description);
    const auto chapters = chapters_to_tracks(info.chapters);
    listed.insert(listed.end(), chapters.begin(), chapters.end());
    if (!listed.empty())
        log(fmt::format("Tracklist in de beschrijving gevonden: {} regels.", listed.size()));

    // Comments are read only for a SoundCloud source with a track id; the track names found in
    // them are added after those from the description and chapters.
    if (info.extractor && info.extractor->find("soundcloud") != std::string::npos &&
        info.track_id) {
        info.comments = fetch_sc_comments(*info.track_id, log);
        const auto from_comments = comments_to_tracks(info.comments);
        if (!info.comments.empty())
            log(fmt::format("{} reacties gelezen, {} met een track-naam.", info.comments.size(),
                            from_comments.size()));
        listed.insert(listed.end(), from_comments.begin(), from_comments.end());
    }

    report("scan", 0.0, estimate);
    const auto t0 = Clock::now();
    ScanOptions scan{
        .step = options.step, .window = options.window, .recognizer = options.recognizer};
    const auto hits = scan_set(
        info.audio, duration, log, scan,
        [&](int records, int fragments) {
            const double rest =
                records > 0 ? seconds_since(t0) / records * (fragments - records) : estimate;
            report("scan", fragments > 0 ? static_cast<double>(records) / fragments : 0.0, rest);
        },
        on_hit);
    auto items = merge_hits(hits, duration, options.step, options.window);

    // Refining runs on the merged items before the tracklist is combined, so
    // combine_with_tracklist sees the filled gaps.
    if (options.thorough) {
        report("refine", 0.0, estimate_refine_seconds(items));
        items = refine_gaps(
            info.audio, duration, items, log, fine_scan_options(options.recognizer),
            [&](double f, std::optional<double> rest) { report("refine", f, rest); }, on_hit);
    }
    items = combine_with_tracklist(items, listed, duration);

    int unknown = 0;
    for (const auto& it : items) unknown += it.unknown;
    log(fmt::format("{} nummers herkend, {} onbekende stukken.",
                    static_cast<int>(items.size()) - unknown, unknown));
    info.listed = std::move(listed);
    out.items = std::move(items);
    return out;
}

}  // namespace djcore::setid
