#pragma once
// What a cache of per-file measurements keys on: the file's path, size and modification time.
// When the engine itself rewrites only a file's tags, the audio is the same although size and
// time change; the tag writer records that, so measurements of the audio stay valid.

#include <filesystem>
#include <optional>
#include <string>

namespace djcore {

struct FileState {
    std::string path;  // absolute
    long long size = 0;
    long long mtime_ns = 0;
    auto operator<=>(const FileState&) const = default;
};

// Nothing when the file cannot be read.
std::optional<FileState> file_state(const std::filesystem::path& path);

// `after` holds the same audio as `before` (only tags were rewritten).
void note_same_audio(const FileState& before, const FileState& after);

// The first known state with the same audio as `state`: the key under which measurements of
// the audio are kept. `state` itself when nothing was noted.
FileState audio_identity(const FileState& state);

}  // namespace djcore
