/*
 * Builds FileState keys from stat and keeps one process-wide map that links each tag-only rewrite
 * of a file back to the first state of its audio. note_same_audio adds links and audio_identity
 * follows them; both go through one mutex.
 */
#include "djcore/common/file_state.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace djcore {

namespace fs = std::filesystem;

namespace {

struct SameAudio {
    std::mutex mutex;
    std::map<FileState, FileState> first_of;  // a later state -> the first state of its audio
};

SameAudio& same_audio() {
    // A function-local static is created on first use, and that creation is thread-safe.
    static SameAudio s;
    return s;
}

// The caller must hold s.mutex.
FileState identity_locked(const SameAudio& s, const FileState& state) {
    const auto it = s.first_of.find(state);
    return it == s.first_of.end() ? state : it->second;
}

}  // namespace

std::optional<FileState> file_state(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::error_code ec;
    // If the absolute path cannot be built, the given path is normalised and used instead.
    const fs::path absolute = fs::absolute(path, ec);
    return FileState{
        (ec ? path : absolute).lexically_normal().string(), static_cast<long long>(st.st_size),
        static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

void note_same_audio(const FileState& before, const FileState& after) {
    if (before == after) return;
    auto& s = same_audio();
    std::lock_guard lock(s.mutex);
    // before is resolved first, so the chain A→B, then B→C, stores C→A and a single lookup always
    // reaches the first state.
    s.first_of[after] = identity_locked(s, before);
}

FileState audio_identity(const FileState& state) {
    auto& s = same_audio();
    std::lock_guard lock(s.mutex);
    return identity_locked(s, state);
}

}  // namespace djcore
