#pragma once
// Finding which library track a stretch of fingerprint comes from: candidates by votes on equal
// halves of sub-fingerprints in an inverted index, confirmed by the bit error rate of the
// alignment. Halves, because a re-encoded, filtered or tempo-corrected fragment keeps few whole
// 32-bit items intact but many 16-bit halves.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace djcore::setidlib {

struct LibraryTrack {
    std::int64_t id = 0;  // the row key of the library index
    std::string artist;
    std::string title;
    std::vector<std::uint32_t> items;  // its raw fingerprint
};

struct Match {
    std::size_t track = 0;  // position in the matcher's track list
    long offset = 0;        // the query's item j lies at the track's item j + offset
    double bit_error_rate = 1.0;
    int votes = 0;
};

// Measured on generated tracks in a re-encoded mix with 8 s crossfades: true alignments differ
// in 0.01–0.24 of their bits (the top in the middle of a crossfade; 0.14–0.18 for a fragment
// played back to its own tempo), while the best of every false alignment of 12 s fragments
// against every offset of five tracks differed in 0.335–0.39.
inline constexpr double MAX_BIT_ERROR_RATE = 0.30;

// The share of differing bits of a and b over the items where both exist when b is shifted by
// `offset`; 1.0 without overlap.
double bit_error_rate(const std::vector<std::uint32_t>& a, const std::uint32_t* b, std::size_t n,
                      long offset);

class Matcher {
  public:
    explicit Matcher(std::vector<LibraryTrack> tracks);
    const std::vector<LibraryTrack>& tracks() const { return tracks_; }
    // The best confirmed match of `n` query items, or nothing.
    std::optional<Match> match(const std::uint32_t* query, std::size_t n) const;
    // Bytes held by the fingerprints and the inverted index.
    std::size_t memory_bytes() const;

  private:
    struct Posting {
        std::uint32_t key;   // which half (bit 16) and its 16-bit value
        std::uint32_t item;  // position in all tracks' items one after another
    };
    std::vector<LibraryTrack> tracks_;
    std::vector<std::uint32_t> first_item_;  // per track, its first item's global position
    std::vector<Posting> postings_;          // sorted by key
};

}  // namespace djcore::setidlib
