#pragma once
// Club edits of stem files: drums lifted, bass ducked under the kick, vocals a little lower,
// the master remade from the edited stems. Same streams, rate, start and length as the stem
// file, so its beat grid and cues fit the edit unchanged.

#include <filesystem>
#include <optional>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace djcore::stems {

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
