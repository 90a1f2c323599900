#include "djcore/gridan/cue_plan.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string_view>

namespace djcore::gridan {

namespace {

struct Style {
    std::string_view label;
    int color;
    int loop_beats;  // 0 for a hot cue
};

// Every label and colour the analyzer writes.
constexpr Style INTRO{"Intro", 0x2E7DFF, 0};
constexpr Style DROP{"Drop", 0xFF3B30, 0};
constexpr Style BREAK{"Break", 0x9B59B6, 0};
constexpr Style PHRASE{"Phrase", 0xFF9F0A, 0};
constexpr Style LOOP{"Loop", 0x30D158, 8};
constexpr Style BARE_BEAT{"Bare beat", 0x30D158, 4};
constexpr Style IN_BETWEEN{"In-between", 0x64D2FF, 4};
constexpr Style CHORUS{"Chorus", 0xFFD60A, 8};
constexpr Style SHOUT{"Shout", 0xFF2D92, 2};

// A phrase's energy counts as a step up or down past this (log10 energy).
constexpr double ENERGY_STEP = 0.3;

const Style& hot_style(const std::vector<PhraseChange>& p, std::size_t i, double first_downbeat) {
    if (i == 0 && p[i].sec <= first_downbeat + 1e-6) return INTRO;
    if (i == 0) return PHRASE;
    if (p[i].energy > p[i - 1].energy + ENERGY_STEP) return DROP;
    if (p[i].energy < p[i - 1].energy - ENERGY_STEP) return BREAK;
    return PHRASE;
}

PlannedCue cue(CueKind kind, const Style& s, double pos, double beat) {
    return {kind,   0, pos, kind == CueKind::Loop ? s.loop_beats * beat : 0.0, std::string(s.label),
            s.color};
}

// Indices of the phrases in which a loop of `beats` fits before the end.
std::vector<std::size_t> loopable(const std::vector<PhraseChange>& p, double duration, double beat,
                                  int beats) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].sec + beats * beat <= duration) out.push_back(i);
    }
    return out;
}

std::vector<PlannedCue> best_loops(const std::vector<PhraseChange>& p, double duration, double beat,
                                   int n) {
    auto idx = loopable(p, duration, beat, LOOP.loop_beats);
    // A phrase that neither starts nor ends with a change repeats itself: it loops cleanly.
    const auto steadiness = [&](std::size_t i) {
        const double next = i + 1 < p.size() ? p[i + 1].strength : 0.0;
        return -(p[i].strength + next);
    };
    std::stable_sort(idx.begin(), idx.end(),
                     [&](auto a, auto b) { return steadiness(a) > steadiness(b); });
    idx.resize(std::min<std::size_t>(idx.size(), static_cast<std::size_t>(n)));
    std::sort(idx.begin(), idx.end());
    std::vector<PlannedCue> out;
    for (auto i : idx) out.push_back(cue(CueKind::Loop, LOOP, p[i].sec, beat));
    return out;
}

std::vector<PlannedCue> typed_loops(const std::vector<PhraseChange>& p, double duration,
                                    double beat, int n) {
    auto idx = loopable(p, duration, beat, CHORUS.loop_beats);
    std::vector<char> used(p.size(), 0);
    std::vector<PlannedCue> out;
    // Each kind takes the best phrase still free by its own measure.
    const auto take = [&](const Style& s, auto better) {
        std::optional<std::size_t> pick;
        for (auto i : idx) {
            if (!used[i] && (!pick || better(i, *pick))) pick = i;
        }
        if (!pick || static_cast<int>(out.size()) >= n) return;
        used[*pick] = 1;
        out.push_back(cue(CueKind::Loop, s, p[*pick].sec, beat));
    };
    // A stem file's vocals say where the chorus and the shouts are and where the beat is bare;
    // without them the whole mix's loudness stands in.
    const bool vocals = std::all_of(idx.begin(), idx.end(), [&](auto i) { return p[i].vocal; });
    const auto level = [&](std::size_t i) { return vocals ? *p[i].vocal : p[i].energy; };
    const auto louder = [&](std::size_t a, std::size_t b) { return level(a) > level(b); };
    const auto quieter = [&](std::size_t a, std::size_t b) { return level(a) < level(b); };
    take(CHORUS, louder);
    take(BARE_BEAT, quieter);
    take(SHOUT, louder);
    // In between: the phrase whose level lies nearest the middle of the track's range.
    double lo = 1e9, hi = -1e9;
    for (auto i : idx) {
        lo = std::min(lo, level(i));
        hi = std::max(hi, level(i));
    }
    const double mid = (lo + hi) / 2;
    take(IN_BETWEEN, [&](std::size_t a, std::size_t b) {
        return std::abs(level(a) - mid) < std::abs(level(b) - mid);
    });
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.pos_sec < b.pos_sec; });
    return out;
}

}  // namespace

void add_vocal_levels(Grid& grid, const std::vector<float>& vocals) {
    const double phrase = BEATS_PER_BAR * BARS_PER_PHRASE * grid.beat_sec();
    for (PhraseChange& p : grid.phrases) {
        const auto a = static_cast<std::size_t>(std::max(0.0, p.sec) * ANALYSIS_RATE);
        const auto b =
            std::min(vocals.size(), static_cast<std::size_t>((p.sec + phrase) * ANALYSIS_RATE));
        double sq = 0;
        for (std::size_t i = a; i < b; ++i) sq += static_cast<double>(vocals[i]) * vocals[i];
        p.vocal = b > a ? std::sqrt(sq / static_cast<double>(b - a)) : 0.0;
    }
}

std::vector<PlannedCue> plan_cues(const Grid& grid, double duration_sec, beats::LoopMode mode,
                                  int n_hot, int n_loops) {
    const auto& p = grid.phrases;
    const double beat = grid.beat_sec();
    std::vector<std::size_t> idx(p.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](auto a, auto b) { return p[a].strength > p[b].strength; });
    idx.resize(std::min<std::size_t>(idx.size(), static_cast<std::size_t>(std::max(0, n_hot))));
    std::sort(idx.begin(), idx.end());
    std::vector<PlannedCue> out;
    for (auto i : idx) {
        out.push_back(cue(CueKind::HotCue, hot_style(p, i, grid.first_beat_sec), p[i].sec, beat));
        out.back().slot = static_cast<int>(out.size()) - 1;
    }
    // Loops keep their own slots even when a short track has fewer hot cues.
    auto loops = mode == beats::LoopMode::Best ? best_loops(p, duration_sec, beat, n_loops)
                                               : typed_loops(p, duration_sec, beat, n_loops);
    for (std::size_t j = 0; j < loops.size(); ++j) {
        loops[j].slot = std::max(0, n_hot) + static_cast<int>(j);
        out.push_back(loops[j]);
    }
    return out;
}

}  // namespace djcore::gridan
