/*
 * Builds an inverted index over all library tracks' fingerprint items and looks query fingerprints
 * up in it. The constructor lays every track's items end to end, records where each track starts,
 * and stores two postings per item, one per 16-bit half, sorted by key. match counts votes for the
 * global position where the query's first item would fall, keeps the most-voted alignments, maps
 * each back to a track and offset, and accepts the one with the lowest bit error rate under
 * MAX_BIT_ERROR_RATE.
 */
#include "djcore/setidlib/matcher.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

namespace djcore::setidlib {

namespace {

// Keys this common (silence, a held chord) say nothing about which track it is.
constexpr std::size_t MAX_POSTINGS_PER_KEY = 4096;
// Candidates whose alignment is checked bit by bit.
constexpr std::size_t CANDIDATES = 4;
// An alignment needs at least this many agreeing halves before its bits are checked.
constexpr int MIN_VOTES = 3;

// Bit 16 marks the half, so equal 16-bit values from low and high halves stay distinct keys; e.g.
// 0x12345678 gives 0x5678 for half 0 and 0x11234 for half 1.
std::uint32_t half_key(std::uint32_t value, int half) {
    return (static_cast<std::uint32_t>(half) << 16) | ((value >> (16 * half)) & 0xffffu);
}

bool by_key(const auto& a, const auto& b) {
    return a.key < b.key;
}

}  // namespace

// b[j] is compared with a[j + offset], and positions outside a are skipped; e.g. offset -2 with n
// 5 compares only b[2..4] with a[0..2].
double bit_error_rate(const std::vector<std::uint32_t>& a, const std::uint32_t* b, std::size_t n,
                      long offset) {
    long errors = 0, items = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const long i = static_cast<long>(j) + offset;
        if (i < 0 || i >= static_cast<long>(a.size())) continue;
        errors += std::popcount(a[static_cast<std::size_t>(i)] ^ b[j]);
        ++items;
    }
    return items == 0 ? 1.0 : static_cast<double>(errors) / (32.0 * items);
}

Matcher::Matcher(std::vector<LibraryTrack> tracks) : tracks_(std::move(tracks)) {
    // Global positions are 32-bit, so the total item count of all tracks must fit in a uint32.
    std::uint32_t total = 0;
    for (const auto& t : tracks_) {
        first_item_.push_back(total);
        total += static_cast<std::uint32_t>(t.items.size());
    }
    postings_.reserve(2 * static_cast<std::size_t>(total));
    for (std::size_t k = 0; k < tracks_.size(); ++k)
        for (std::size_t i = 0; i < tracks_[k].items.size(); ++i)
            for (int half = 0; half < 2; ++half)
                postings_.push_back({half_key(tracks_[k].items[i], half),
                                     first_item_[k] + static_cast<std::uint32_t>(i)});
    // Sorted only by key, so equal_range in match finds every posting of one key.
    std::sort(postings_.begin(), postings_.end(), by_key<Posting, Posting>);
}

std::size_t Matcher::memory_bytes() const {
    std::size_t bytes = postings_.capacity() * sizeof(Posting) + first_item_.capacity() * 4;
    for (const auto& t : tracks_)
        bytes += t.items.capacity() * 4 + t.artist.capacity() + t.title.capacity();
    return bytes;
}

std::optional<Match> Matcher::match(const std::uint32_t* query, std::size_t n) const {
    // Votes per (track, offset), keyed by the global position of the query's first item.
    std::unordered_map<long, int> votes;
    for (std::size_t j = 0; j < n; ++j) {
        for (int half = 0; half < 2; ++half) {
            const auto range =
                std::equal_range(postings_.begin(), postings_.end(),
                                 Posting{half_key(query[j], half), 0}, by_key<Posting, Posting>);
            // A key with more than MAX_POSTINGS_PER_KEY postings casts no votes at all.
            if (static_cast<std::size_t>(range.second - range.first) > MAX_POSTINGS_PER_KEY)
                continue;
            // Each posting votes for item minus j, the global position the query's first item
            // would have; e.g. query item 3 found at global 1003 votes for 1000, and a true
            // alignment piles many votes onto one value.
            for (auto p = range.first; p != range.second; ++p)
                ++votes[static_cast<long>(p->item) - static_cast<long>(j)];
        }
    }
    std::vector<std::pair<int, long>> ranked;
    for (const auto& [key, count] : votes)
        if (count >= MIN_VOTES) ranked.emplace_back(count, key);
    // Pairs sort by votes, most first; ties go to the larger global position.
    const std::size_t keep = std::min(CANDIDATES, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), std::greater<>());
    std::optional<Match> best;
    for (std::size_t c = 0; c < keep; ++c) {
        // The track holding the first item that lines up with the query; the alignment must
        // cover at least half of the query inside that track.
        const long global = ranked[c].second;
        // upper_bound finds the first track starting after the position, so the track before it
        // holds that position; a negative position is clamped to 0 and lands in track 0.
        const auto next = std::upper_bound(first_item_.begin(), first_item_.end(),
                                           static_cast<std::uint32_t>(std::max(0L, global)));
        const auto track =
            static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, next - first_item_.begin() - 1));
        // Negative only for a position before 0, which the clamp above assigns to track 0.
        const long offset = global - static_cast<long>(first_item_[track]);
        const long size = static_cast<long>(tracks_[track].items.size());
        // E.g. n 100, offset 950 and a track of 1000 items give an overlap of 50, exactly half,
        // which passes the check below.
        const long overlap = std::min(size, offset + static_cast<long>(n)) - std::max(0L, offset);
        if (2 * overlap < static_cast<long>(n)) continue;
        const double ber = bit_error_rate(tracks_[track].items, query, n, offset);
        // Among candidates under the threshold the lowest bit error rate wins, not the most votes.
        if (ber < MAX_BIT_ERROR_RATE && (!best || ber < best->bit_error_rate))
            best = Match{track, offset, ber, ranked[c].first};
    }
    return best;
}

}  // namespace djcore::setidlib
