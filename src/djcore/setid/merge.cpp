/*
 * Turns time-stamped recognition hits into a timed tracklist. Successful hits are sorted by time
 * and grouped into runs of one key. _clean_runs then rewrites the runs until no rule applies. Each
 * run becomes a track: its start is the median of its hits' start estimates, bounded by the
 * previous track's end and its own first hit, and its end is its last hit plus the window. Near
 * gaps are closed, and stretches longer than two steps that no track covers become unknown items.
 */
#include "djcore/setid/merge.hpp"

#include <algorithm>

namespace djcore::setid {

namespace {

// Hit time minus offset into the song gives where the song began in the set, e.g. t 400, offset 90
// gives 310.
std::optional<double> start_estimate(const HitRecord& h) {
    if (!h.offset) return std::nullopt;
    return h.t - *h.offset;
}

// Rule 1: A · b · c · A with single hits b and c becomes one A.
bool join_sandwiched(std::vector<Run>& runs) {
    // Looks from run i past runs of a single hit with another key for a run with i's key. At least
    // one run must lie between them. Returns after one join because erasing shifts indices;
    // _clean_runs calls it again.
    for (std::size_t i = 0; i + 2 < runs.size(); ++i) {
        std::size_t j = i + 1;
        while (j < runs.size() && runs[j].hits.size() == 1 && runs[j].key != runs[i].key) ++j;
        if (j < runs.size() && j > i + 1 && runs[j].key == runs[i].key) {
            auto& hits = runs[i].hits;
            hits.insert(hits.end(), runs[j].hits.begin(), runs[j].hits.end());
            runs[i].last = runs[j].last;
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       runs.begin() + static_cast<std::ptrdiff_t>(j) + 1);
            return true;
        }
    }
    return false;
}

// Rule 2: a single hit claiming its song began well before the established track did.
bool drop_impossible(std::vector<Run>& runs) {
    // Only a single-hit run after a run of two or more hits is judged. Example: previous run first
    // at 600, single hit at t 640 with offset 100 gives estimate 540, which is below 570, so it is
    // dropped.
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].hits.size() != 1 || runs[i - 1].hits.size() < 2) continue;
        const auto est = start_estimate(runs[i].hits.front());
        if (est && *est < runs[i - 1].first - 30.0) {
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Rule 3: neighbouring versions of one song become one run named after the stronger one.
bool join_versions(std::vector<Run>& runs) {
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        if (!_same_song(runs[i], runs[i + 1])) continue;
        // The run with more hits gives the key and names; on a tie the earlier run does. Hits keep
        // their own ISRC and take the kept one only where theirs is missing.
        const Run& kept = runs[i + 1].hits.size() > runs[i].hits.size() ? runs[i + 1] : runs[i];
        const HitRecord& head = kept.hits.front();
        Run merged;
        merged.key = kept.key;
        for (const Run* r : {&runs[i], &runs[i + 1]}) {
            for (HitRecord h : r->hits) {
                h.key = kept.key;
                h.title = head.title;
                h.artist = head.artist;
                if (!h.isrc) h.isrc = head.isrc;
                merged.hits.push_back(std::move(h));
            }
        }
        std::stable_sort(merged.hits.begin(), merged.hits.end(),
                         [](const HitRecord& a, const HitRecord& b) { return a.t < b.t; });
        // Sorting by time makes the first and last hits the merged run's bounds.
        merged.first = merged.hits.front().t;
        merged.last = merged.hits.back().t;
        runs[i] = std::move(merged);
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return true;
    }
    return false;
}

// Takes a copy to sort. The only caller passes a non-empty list; an even count averages the middle
// two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

Item track_item(const Run& run, double start, double end) {
    const HitRecord& h = run.hits.front();
    Item it;
    it.start = start;
    it.end = end;
    it.first_hit = run.first;
    it.last_hit = run.last;
    it.artist = h.artist.value_or("");
    it.title = h.title.value_or("");
    it.key = run.key;
    it.isrc = h.isrc;
    it.album = h.album;
    it.label = h.label;
    it.year = h.year;
    it.cover = h.cover;
    // The variant comes from the first hit that has one.
    for (const auto& hit : run.hits) {
        if (hit.variant) {
            it.variant = hit.variant;
            break;
        }
    }
    it.hits = static_cast<int>(run.hits.size());
    // Two or more hits give "hoog", a single hit "laag". Keys starting with "lib:" mark library
    // matches.
    it.confidence = it.hits >= 2 ? "hoog" : "laag";
    it.source = run.key && run.key->rfind("lib:", 0) == 0 ? "bibliotheek" : "shazam";
    return it;
}

Item unknown_item(double start, double end) {
    Item it;
    it.start = start;
    it.end = end;
    it.confidence = "geen";
    it.source = "gat";
    it.unknown = true;
    return it;
}

}  // namespace

bool _same_song(const Run& a, const Run& b) {
    const std::string aa = _norm_name(a.hits.front().artist.value_or(""));
    const std::string at = _norm_name(a.hits.front().title.value_or(""));
    const std::string ba = _norm_name(b.hits.front().artist.value_or(""));
    const std::string bt = _norm_name(b.hits.front().title.value_or(""));
    if (aa.empty() || at.empty() || bt.empty()) return false;
    const bool artists = either_contains(aa, ba);
    return artists && either_contains(at, bt);
}

void _clean_runs(std::vector<Run>& runs) {
    // Each successful rule removes at least one run, so the loop ends. It stops once fewer than
    // two runs remain or no rule changes anything.
    while (runs.size() >= 2 &&
           (join_sandwiched(runs) || drop_impossible(runs) || join_versions(runs))) {
    }
}

std::vector<Item> merge_hits(const std::vector<HitRecord>& hits, double duration, double step,
                             double window) {
    std::vector<HitRecord> sorted = hits;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HitRecord& a, const HitRecord& b) { return a.t < b.t; });
    std::vector<Run> runs;
    for (const auto& h : sorted) {
        if (!h.ok) continue;
        // A hit extends the last run if it has the same key and lies within 3 steps plus 1 s of
        // that run's last hit. With step 10 and last 100, a hit at 131 joins and one at 132 starts
        // a new run.
        if (!runs.empty() && runs.back().key == h.key && h.t <= runs.back().last + 3 * step + 1) {
            runs.back().hits.push_back(h);
            runs.back().last = h.t;
        } else {
            runs.push_back({h.key, {h}, h.t, h.t});
        }
    }
    _clean_runs(runs);

    std::vector<Item> tracks;
    for (const auto& run : runs) {
        std::vector<double> estimates;
        for (const auto& h : run.hits)
            if (auto e = start_estimate(h)) estimates.push_back(*e);
        // Runs without offsets start at their first hit.
        double start = estimates.empty() ? run.first : median(estimates);
        start = std::max(0.0, start);
        // Overlap with the previous track moves the start to that track's end, or to one step
        // before the first hit if that is later. Example: previous end 300, first hit 310, median
        // 250, step 10 gives 300. The following min keeps the start at or before the first hit.
        if (!tracks.empty() && start < tracks.back().end)
            start = std::max(tracks.back().end, run.first - step);
        start = std::min(start, run.first);
        double end = run.last + window;
        // The end is clipped only when the duration is known, that is above 0.
        if (duration > 0) end = std::min(end, duration);
        tracks.push_back(track_item(run, start, end));
    }
    for (std::size_t i = 0; i + 1 < tracks.size(); ++i)
        if (tracks[i + 1].start - tracks[i].end <= 2 * step) tracks[i].end = tracks[i + 1].start;

    std::vector<Item> items;
    double cursor = 0.0;
    // `cursor` is the furthest end so far, so overlapping tracks never produce an unknown item;
    // only uncovered stretches longer than two steps do.
    for (auto& t : tracks) {
        if (t.start > cursor + 2 * step) items.push_back(unknown_item(cursor, t.start));
        cursor = std::max(cursor, t.end);
        items.push_back(std::move(t));
    }
    // A trailing unknown item needs a known duration.
    if (duration > 0 && duration > cursor + 2 * step)
        items.push_back(unknown_item(cursor, duration));
    return items;
}

}  // namespace djcore::setid
