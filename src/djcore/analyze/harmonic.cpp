/*
 * Parses Camelot key codes, prices key transitions, and orders a folder's tagged tracks so that
 * tempo steps stay small and key changes smooth. harmonic_order reads BPM and key tags,
 * stable-sorts the tracks by tempo, then alternates reversal_pass and move_pass until neither
 * improves the order or 200 rounds pass. Both passes ask Edges whether a transition is allowed,
 * whether it breaks the tempo band, and what its key cost is. Tracks without both tags are
 * appended unchanged, and the playlist and a summary of smooth transitions and tempo jumps follow.
 */
#include "djcore/analyze/harmonic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "djcore/analyze/m3u8.hpp"
#include "djcore/common/rounding.hpp"
#include "djcore/tags/naming.hpp"
#include "djcore/tags/readers.hpp"
#include "djcore/tools/files.hpp"

namespace djcore::analyze {

namespace fs = std::filesystem;

// Accepts two or three characters: a digit prefix followed by A or B. The digits are taken as they
// are, with no range check, so "12B" gives (12, 'B').
std::optional<std::pair<int, char>> _parse_cam(const std::string& code) {
    if (code.size() < 2 || code.size() > 3) return std::nullopt;
    const char letter = code.back();
    if (letter != 'A' && letter != 'B') return std::nullopt;
    const std::string digits = code.substr(0, code.size() - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::make_pair(std::stoi(digits), letter);
}

// Uses the circular distance between the numbers modulo 12. Examples: 8A-9A gives forward 11, d 1,
// cost 1; 8A-8B shares the number, cost 1; 8A-10A gives d 2, cost 2; 8A-9B is a neighbour across
// letters, cost 3. An unparsable code costs 4, which is less than a distant key.
int _harm_cost(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const auto pa = a ? _parse_cam(*a) : std::nullopt;
    const auto pb = b ? _parse_cam(*b) : std::nullopt;
    if (!pa || !pb) return 4;
    if (*pa == *pb) return 0;
    const int forward = (((pa->first - pb->first) % 12) + 12) % 12;
    // For forward 0 the (12 - forward) % 12 term keeps d at 0, so numbers twelve apart count as
    // the same position.
    const int d = std::min(forward, (12 - forward) % 12);
    const bool same_letter = pa->second == pb->second;
    if (same_letter && d == 1) return 1;
    if (pa->first == pb->first) return 1;  // relative major/minor
    if (same_letter && d == 0) return 1;
    if (same_letter && d == 2) return 2;
    if (!same_letter && d == 1) return 3;
    return 5;
}

namespace {

// A placed track: file name, tempo as a double, and its Camelot code.
struct Track {
    std::string name;
    double bpm;
    std::string camelot;
};

// Holds the band and the set of distinct tempi. Example: tempi {100, 110, 125} with band 5 allow
// 100 to 110, because nothing lies between them, but not 100 to 125.
class Edges {
  public:
    Edges(const std::vector<Track>& tracks, double band) : band_(band) {
        for (const auto& t : tracks) tempi_.insert(t.bpm);
    }
    // Within the band, or the next distinct tempo (nothing lies between: the jump is forced).
    bool allowed(const Track& x, const Track& y) const {
        const double lo = std::min(x.bpm, y.bpm), hi = std::max(x.bpm, y.bpm);
        if (hi - lo <= band_) return true;
        auto next = tempi_.upper_bound(lo);
        return next != tempi_.end() && *next == hi;
    }
    // Counts any gap above the band, including forced jumps that allowed() permits.
    int violation(const Track& x, const Track& y) const {
        return std::abs(x.bpm - y.bpm) > band_ ? 1 : 0;
    }
    int cost(const Track& x, const Track& y) const { return _harm_cost(x.camelot, y.camelot); }

  private:
    double band_;
    std::set<double> tempi_;
};

// Sums over the edges that exist (a missing neighbour is nullptr).
struct EdgeSum {
    int violations = 0;
    int cost = 0;
};
EdgeSum sum_edges(const Edges& e,
                  std::initializer_list<std::pair<const Track*, const Track*>> pairs) {
    EdgeSum s;
    for (const auto& [x, y] : pairs) {
        if (!x || !y) continue;
        s.violations += e.violation(*x, *y);
        s.cost += e.cost(*x, *y);
    }
    return s;
}
bool all_allowed(const Edges& e,
                 std::initializer_list<std::pair<const Track*, const Track*>> pairs) {
    for (const auto& [x, y] : pairs) {
        if (x && y && !e.allowed(*x, *y)) return false;
    }
    return true;
}

// Reversing seq[i..j] swaps edges (a,b) and (c,d) for (a,c) and (b,d). The inner edges only change
// direction, and cost and violation are symmetric, so comparing these two pairs is enough. A
// reversal is applied only if the new edges are allowed, violations do not grow, and cost strictly
// falls.
bool reversal_pass(std::vector<Track>& seq, const Edges& e) {
    bool improved = false;
    const std::size_t n = seq.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const Track* a = i > 0 ? &seq[i - 1] : nullptr;
            const Track* b = &seq[i];
            const Track* c = &seq[j];
            const Track* d = j + 1 < n ? &seq[j + 1] : nullptr;
            if (!all_allowed(e, {{a, c}, {b, d}})) continue;
            const EdgeSum before = sum_edges(e, {{a, b}, {c, d}});
            const EdgeSum after = sum_edges(e, {{a, c}, {b, d}});
            if (after.violations <= before.violations && after.cost < before.cost) {
                std::reverse(seq.begin() + static_cast<long>(i),
                             seq.begin() + static_cast<long>(j) + 1);
                improved = true;
            }
        }
    }
    return improved;
}

// Takes track p out and tries every insertion point in the remaining tracks, applying the first
// strictly improving move and returning at once. A track whose removal would join two neighbours
// that may not meet is skipped. The original position gives cost equal to gain and is rejected by
// the strict test.
bool move_pass(std::vector<Track>& seq, const Edges& e) {
    const std::size_t n = seq.size();
    for (std::size_t p = 0; p < n; ++p) {
        const Track* pa = p > 0 ? &seq[p - 1] : nullptr;
        const Track* pb = p + 1 < n ? &seq[p + 1] : nullptr;
        if (pa && pb && !e.allowed(*pa, *pb)) continue;
        const Track moving = seq[p];
        const EdgeSum with = sum_edges(e, {{pa, &moving}, {&moving, pb}});
        const EdgeSum closed = sum_edges(e, {{pa, pb}});
        // Gain is the cost saved by removing the track and closing the gap; a candidate must cost
        // less by more than 1e-9 and add no more violations than removal saved.
        const double gain = with.cost - closed.cost;
        const int gain_violations = with.violations - closed.violations;

        std::vector<Track> rest = seq;
        rest.erase(rest.begin() + static_cast<long>(p));
        for (std::size_t q = 0; q <= rest.size(); ++q) {
            const Track* ia = q > 0 ? &rest[q - 1] : nullptr;
            const Track* ib = q < rest.size() ? &rest[q] : nullptr;
            if (!all_allowed(e, {{ia, &moving}, {&moving, ib}})) continue;
            const EdgeSum opened = sum_edges(e, {{ia, &moving}, {&moving, ib}});
            const EdgeSum old_edge = sum_edges(e, {{ia, ib}});
            const double cost = opened.cost - old_edge.cost;
            const int violations = opened.violations - old_edge.violations;
            if (violations <= gain_violations && cost < gain - 1e-9) {
                rest.insert(rest.begin() + static_cast<long>(q), moving);
                seq = std::move(rest);
                return true;
            }
        }
    }
    return false;
}

std::string jump_list(const std::vector<std::pair<double, double>>& jumps) {
    std::string out;
    for (const auto& [from, to] : jumps) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{}->{}", round_half_even_int(from), round_half_even_int(to));
    }
    return out;
}

}  // namespace

std::optional<std::string> harmonic_order(const fs::path& folder, double band,
                                          const std::string& set_name, const LogFn& log) {
    std::vector<Track> placed;
    std::vector<std::string> missing;
    for (const auto& file : tools::_audio_files(folder)) {
        const auto bc = tags::_read_bpm_cam(file);
        const std::string name = file.filename().string();
        if (bc.bpm && bc.camelot) {
            placed.push_back({name, static_cast<double>(*bc.bpm), *bc.camelot});
        } else {
            missing.push_back(name);
        }
    }
    if (placed.empty()) {
        log("No BPM/key tags found; analyze first.");
        return std::nullopt;
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Track& a, const Track& b) { return a.bpm < b.bpm; });
    const Edges edges(placed, band);
    // Each pass either changes the order or reports no change; the round cap bounds the work even
    // if the passes keep finding moves.
    for (int round = 0; round < 200; ++round) {
        const bool reversed = reversal_pass(placed, edges);
        const bool moved = move_pass(placed, edges);
        if (!reversed && !moved) break;
    }

    std::vector<std::pair<double, double>> jumps;
    int smooth = 0;
    for (std::size_t k = 0; k + 1 < placed.size(); ++k) {
        if (std::abs(placed[k].bpm - placed[k + 1].bpm) > band) {
            jumps.emplace_back(placed[k].bpm, placed[k + 1].bpm);
        }
        // A transition is smooth when both codes parse and the cost is at most 2 (identical,
        // neighbour, relative or two steps).
        if (_parse_cam(placed[k].camelot) && _parse_cam(placed[k + 1].camelot) &&
            _harm_cost(placed[k].camelot, placed[k + 1].camelot) <= 2) {
            ++smooth;
        }
    }
    std::vector<fs::path> order;
    for (const auto& t : placed) order.push_back(folder / t.name);
    for (const auto& name : missing) order.push_back(folder / name);
    const std::string playlist = tools::_safe(set_name) + " - harmonic.m3u8";
    _write_m3u(folder, playlist, order);

    const std::size_t total = placed.size() + missing.size();
    // The denominator counts transitions across all tracks, including the appended untagged ones,
    // which are never counted as smooth.
    std::string line =
        fmt::format("Harmonic order: {}/{} smooth transitions", smooth, total > 0 ? total - 1 : 0);
    if (!jumps.empty()) {
        line += fmt::format("; {} unavoidable BPM jump(s) >{} at tempo gaps ({})", jumps.size(),
                            round_half_even_int(band), jump_list(jumps));
    }
    log(line + ". Playlist: " + playlist);
    return playlist;
}

}  // namespace djcore::analyze
