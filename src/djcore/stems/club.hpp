#pragma once
// Club edits of stem files: drums lifted, bass ducked under the kick, vocals a little lower,
// the master remade from the edited stems. Same streams, rate, start and length as the stem
// file, so its beat grid and cues fit the edit unchanged.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "djcore/common/callbacks.hpp"
#include "djcore/sampler/decode_stream.hpp"

namespace djcore::stems {

// What the edit needs to know before its first block: the master's length in frames and the
// peak of the kick envelope within it (the envelope is scaled to that peak).
struct ClubPlan {
    std::size_t frames = 0;
    float kick_peak = 0;
};

// The first pass, over the drums and the master read side by side.
ClubPlan plan_club_edit(const sampler::SampleSource& drums, const sampler::SampleSource& master,
                        int rate, std::size_t block_frames = 65536);

// Receives consecutive pieces of the edited master and the four edited stems, each interleaved
// stereo and of the same length; together they are `plan.frames` long.
using ClubBlockFn = std::function<void(const std::array<std::span<const float>, 5>&)>;

// The edit of the four stems (drums, bass, other, vocals), each padded with silence or cut to
// the master's length, block by block.
void edit_club_blocks(const std::array<sampler::SampleSource, 4>& stems, const ClubPlan& plan,
                      int rate, const ClubBlockFn& emit, std::size_t block_frames = 65536);

// The edit of `stem` at `out` (written under a temporary name). Throws djcore::Error when a
// stream cannot be decoded or ffmpeg fails.
void groove_edit(const std::filesystem::path& stem, const std::filesystem::path& out,
                 const std::string& ffmpeg);

// The club edit of one stem file through the club worker; nothing after logging why.
std::optional<std::filesystem::path> make_club_edit(
    const std::filesystem::path& stem, const std::optional<std::filesystem::path>& set_folder,
    const LogFn& log);

// Every stem file of a set, then the set's club playlist in Mixxx. Gives the number made.
int make_club_dir(const std::filesystem::path& set_folder,
                  const std::optional<std::string>& set_name, const LogFn& log,
                  const ProgressFn& progress);

// The stem files of a Mixxx playlist, each edit in its own set's "club" folder.
int make_club_playlist(const std::string& playlist, const LogFn& log, const ProgressFn& progress);

}  // namespace djcore::stems
