// The guard's verdicts made from audio the engine decoded anyway, kept for the tempo lock.

#include <map>
#include <mutex>

#include "djcore/common/file_state.hpp"
#include "djcore/gridan/warp_guard.hpp"
#include "djcore/warp/assessments.hpp"

namespace djcore::warp {

namespace {

struct Assessment {
    beatgrid::TempoRange range;
    gridan::WarpVerdict verdict;
};

std::mutex& assessments_mutex() {
    static std::mutex m;
    return m;
}
// Keyed by the file's audio, which the engine's own tag writes and renames keep.
std::map<FileState, Assessment>& assessments() {
    static std::map<FileState, Assessment> kept;
    return kept;
}

}  // namespace

void assess_ahead(const std::filesystem::path& file, const std::vector<float>& mono,
                  beatgrid::TempoRange range) {
    const auto state = file_state(file);
    const gridan::Analysis a = beatgrid::remember_audio(file, mono, range);
    // No grid (silence, too short): the analyzer's own run tells why.
    if (!state || a.duration_sec <= 0) return;
    gridan::WarpVerdict verdict = gridan::warp_guard(gridan::measure_drift(a.tracked_beats));
    std::lock_guard lock(assessments_mutex());
    assessments()[audio_identity(*state)] = {range, std::move(verdict)};
}

std::optional<gridan::WarpVerdict> take_assessment(const std::filesystem::path& file,
                                                   beatgrid::TempoRange range) {
    const auto state = file_state(file);
    if (!state) return std::nullopt;
    std::lock_guard lock(assessments_mutex());
    const auto at = assessments().find(audio_identity(*state));
    if (at == assessments().end()) return std::nullopt;
    std::optional<gridan::WarpVerdict> verdict;
    if (at->second.range == range) verdict = std::move(at->second.verdict);
    assessments().erase(at);
    return verdict;
}

}  // namespace djcore::warp
