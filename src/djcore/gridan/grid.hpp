#pragma once
// What the grid analyzer finds in one track: a constant beat grid with its "1", how sure the
// bar phase is, and where the music changes at phrase (4-bar) steps. Plain data; the
// functions that fill it live beside it.

#include <optional>
#include <string>
#include <vector>

namespace djcore::gridan {

// The sample rate every analysis works at (mono).
inline constexpr int ANALYSIS_RATE = 22050;
inline constexpr int BEATS_PER_BAR = 4;
inline constexpr int BARS_PER_PHRASE = 4;

// Tempo range the grid is folded into; both ends belong to it.
struct BpmRange {
    double low = 70;
    double high = 140;
};

struct PhraseChange {
    double sec = 0;               // a downbeat of the grid
    double strength = 0;          // how much the music changes there (0 = not at all)
    double energy = 0;            // mean log energy of the phrase that starts there
    std::optional<double> vocal;  // RMS of the vocal stream there, when the file has one
};

struct Grid {
    double bpm = 0;                     // within the range, both ends included
    double first_beat_sec = 0;          // the first downbeat at or after 0 s
    double bar_confidence = 0;          // 0 (a guess) .. 1 (one phase clearly wins)
    std::vector<PhraseChange> phrases;  // in time order

    double beat_sec() const { return 60.0 / bpm; }
};

struct Analysis {
    double duration_sec = 0;
    std::optional<Grid> grid;
    std::string no_grid_reason;         // set when grid is empty, one sentence for the user
    std::vector<double> tracked_beats;  // seconds, before the constant fit (for drift measures)
};

}  // namespace djcore::gridan
