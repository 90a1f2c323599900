#pragma once
// Files with an audio ending that hold no playable audio (a failed download, random bytes,
// text, an empty or cut-off file) are set aside once, early, so that no later step renames,
// analyses, masters, lists or exports them, and no player ever gets them.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/tools/probes.hpp"

namespace djcore::tools {

// The subfolder of a set that holds them, unchanged: they are the user's files.
inline constexpr std::string_view NOT_AUDIO_DIR = "not audio";

// How a file is checked: `_audio_verdict`, or a caller's decode that does more with the audio
// (the chain analyses it at once, so the check costs no decode of its own).
using AudioCheck = std::function<AudioVerdict(const std::filesystem::path&)>;

// Moves every audio-named file directly in `folder` that does not decode into
// `folder`/NOT_AUDIO_DIR, with one line each ("Cannot read noise.mp3 as audio — left out of
// the set."). The files are checked on every core; lines and moves follow in file order. A file
// whose check was stopped stays where it is. Gives the names of the files moved.
std::vector<std::string> set_aside_unreadable(const std::filesystem::path& folder, const LogFn& log,
                                              const AudioCheck& check = {});

}  // namespace djcore::tools
