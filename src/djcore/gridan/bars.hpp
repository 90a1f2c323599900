#pragma once
// Where the bar starts on a constant grid, and where phrases change. Downbeats are heard as
// chord and bass changes and low-band hits; a phrase change is a downbeat at a 4-bar step
// where the sound of the next bars differs from the bars before.

#include <vector>

#include "djcore/gridan/features.hpp"
#include "djcore/gridan/grid.hpp"

namespace djcore::gridan {

struct BarPhase {
    int phase = 0;          // grid beat k is a downbeat when k % 4 == phase (k = 0 at offset)
    double confidence = 0;  // 0..1
};

// Beat k of the grid lies at offset_sec + k·period_sec, k = 0, 1, … up to the end of the
// features.
BarPhase find_bar_phase(const Features& f, double offset_sec, double period_sec);

// Phrase changes from the first downbeat on, at the 4-bar phase where the music changes most.
std::vector<PhraseChange> find_phrase_changes(const Features& f, double first_downbeat_sec,
                                              double period_sec);

}  // namespace djcore::gridan
