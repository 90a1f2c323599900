/*
 * Merges a person's written tracklist into the recognised items. Entries without both artist and
 * title are dropped first. If recognition found nothing, the listed entries become the whole
 * result. Otherwise known items stay, items of confidence "laag" may gain listed entries that
 * start inside them, and each unknown stretch is replaced by listed entries near or within it. A
 * set of normalised artist–title pairs keeps a song already present from being added again.
 */
#include "djcore/setid/combine.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace djcore::setid {

namespace {

using Pair = std::pair<std::string, std::string>;

// Normalised key, so spellings that differ only in case or punctuation count as one song in the
// `known` set.
Pair pair_of(const std::string& artist, const std::string& title) {
    return {_norm_name(artist), _norm_name(title)};
}

// Dereferences artist and title unchecked; only entries that passed the filter in
// combine_with_tracklist reach it.
Pair pair_of(const ListedEntry& e) {
    return pair_of(*e.artist, *e.title);
}

Item listed_item(const ListedEntry& e, double start, double end) {
    Item it;
    it.start = start;
    it.end = end;
    it.artist = *e.artist;
    it.title = *e.title;
    it.confidence = "lijst";
    it.source = e.source.value_or("beschrijving");
    return it;
}

}  // namespace

// Artists must hold one another and the first six normalised title characters must be equal:
// "Strobe (Radio Edit)" gives "strobe", as does "Strobe". An empty name on either side never
// matches.
bool _same_name(const ListedEntry& entry, const Item& item) {
    const std::string ea = _norm_name(entry.artist.value_or(""));
    const std::string ia = _norm_name(item.artist);
    const std::string et = _norm_name(entry.title.value_or("")).substr(0, 6);
    const std::string it = _norm_name(item.title).substr(0, 6);
    return !ea.empty() && !ia.empty() && either_contains(ea, ia) && !et.empty() && et == it;
}

std::vector<Item> combine_with_tracklist(const std::vector<Item>& items,
                                         const std::vector<ListedEntry>& listed, double duration) {
    std::vector<ListedEntry> entries;
    for (const auto& e : listed)
        if (e.artist && !e.artist->empty() && e.title && !e.title->empty()) entries.push_back(e);
    if (entries.empty()) return items;

    const bool any_known =
        std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.unknown; });
    // With no known item there is nothing to anchor to. An entry without a start begins at 0, and
    // it runs to the next entry's start or, if that is missing or it is last, to `duration`.
    if (!any_known) {
        std::vector<Item> out;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const double start = entries[i].start.value_or(0.0);
            const double end =
                i + 1 < entries.size() && entries[i + 1].start ? *entries[i + 1].start : duration;
            out.push_back(listed_item(entries[i], start, end));
        }
        return out;
    }

    // Built before any entry is added, so listed entries that name a recognised song are skipped
    // from the start.
    std::set<Pair> known;
    for (const auto& it : items)
        if (!it.unknown) known.insert(pair_of(it.artist, it.title));

    std::vector<Item> out;
    for (const auto& item : items) {
        if (!item.unknown) {
            out.push_back(item);
            // Entries starting from 20 s before this weak item up to its end are added after it,
            // each lasting until the item's end. Inserting into `known` stops the same entry from
            // being added again under a later item.
            if (item.confidence != "laag") continue;
            for (const auto& e : entries) {
                if (!e.start || *e.start < item.start - 20.0 || *e.start >= item.end) continue;
                if (known.count(pair_of(e)) || _same_name(e, item)) continue;
                out.push_back(listed_item(e, *e.start, item.end));
                known.insert(pair_of(e));
            }
            continue;
        }
        // An unknown item takes entries starting from 60 s before it up to its end, in start
        // order.
        std::vector<const ListedEntry*> fill;
        for (const auto& e : entries)
            if (e.start && *e.start >= item.start - 60.0 && *e.start < item.end &&
                !known.count(pair_of(e)))
                fill.push_back(&e);
        std::stable_sort(fill.begin(), fill.end(), [](const ListedEntry* a, const ListedEntry* b) {
            return *a->start < *b->start;
        });
        std::size_t added = 0;
        for (std::size_t k = 0; k < fill.size(); ++k) {
            // Entries listed before the gap all start at its start: clamp, and drop what
            // that leaves empty.
            const double start = std::clamp(*fill[k]->start, item.start, item.end);
            // Example: gap 600–900, entries at 560, 580, 700. The first clamps to 600–600 and is
            // skipped, the second becomes 600–700, and the third becomes 700–900.
            const double end = k + 1 < fill.size()
                                   ? std::clamp(*fill[k + 1]->start, item.start, item.end)
                                   : item.end;
            if (end <= start) continue;
            out.push_back(listed_item(*fill[k], start, end));
            ++added;
        }
        // Keeps the gap as unknown when no entry fitted or all of them clamped to nothing.
        if (added == 0) out.push_back(item);
    }
    return out;
}

}  // namespace djcore::setid
