#pragma once
// Files with an audio ending that hold no playable audio (a failed download, random bytes,
// text, an empty or cut-off file) are set aside once, early, so that no later step renames,
// analyses, masters, lists or exports them, and no player ever gets them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/common/callbacks.hpp"

namespace djcore::tools {

// The subfolder of a set that holds them, unchanged: they are the user's files.
inline constexpr std::string_view NOT_AUDIO_DIR = "not audio";

// Moves every audio-named file directly in `folder` that does not decode into
// `folder`/NOT_AUDIO_DIR, with one line each ("Cannot read noise.mp3 as audio — left out of
// the set."). Gives the names of the files moved.
std::vector<std::string> set_aside_unreadable(const std::filesystem::path& folder,
                                              const LogFn& log);

}  // namespace djcore::tools
