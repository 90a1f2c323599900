/*
 * Replaces an audio file's tags by editing a copy. rewrite_via_copy copies the target to a hidden
 * name in the same folder, lets the caller's edit save that copy, flushes it to disk and renames
 * it over the original. Any exception removes the copy; a TagError is rethrown with the hidden
 * name swapped for the file's own name. After a successful rename, the file states from before and
 * after go to note_same_audio.
 */
#include "djcore/tags/staged_save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "djcore/common/file_state.hpp"
#include "djcore/tags/open_file.hpp"

namespace djcore::tags {

namespace fs = std::filesystem;

namespace {

fs::path temp_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    // The process id and a per-process counter keep names apart across processes and across saves
    // in one process. For example, "a.mp3" gives ".a.mp3.tags-4242-0.tmp".
    const std::string name = "." + target.filename().string() + ".tags-" +
                             std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    return target.parent_path() / name;
}

void sync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("could not reopen " + path.string());
    // The copy is flushed before the rename so that a crash just after it cannot leave a partly
    // written file under the original name.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("could not flush " + path.string());
}

}  // namespace

void rewrite_via_copy(const fs::path& path, const std::function<void(const fs::path&)>& edit) {
    const fs::path target = fs::is_symlink(path) ? fs::canonical(path) : path;
    if (!fs::is_regular_file(target)) {
        throw std::runtime_error("not a file: " + path.string());
    }
    const auto before = file_state(target);
    // The copy sits beside the target, so the rename stays on one file system.
    const fs::path temp = temp_beside(target);
    fs::copy_file(target, temp, fs::copy_options::overwrite_existing);
    try {
        // After the rename the copy is the file, so it must carry the target's permissions.
        fs::permissions(temp, fs::status(target).permissions());
        edit(temp);
        sync_file(temp);
        fs::rename(temp, target);
        // Only tags changed: measurements of the audio stay valid for the new file.
        if (const auto after = file_state(target); before && after)
            note_same_audio(*before, *after);
    } catch (const TagError& e) {
        // The edit saw only the hidden copy; the user knows the file by its own name.
        std::error_code ignored;
        fs::remove(temp, ignored);
        std::string message = e.what();
        const std::string hidden = temp.filename().string();
        // Every occurrence is replaced; each replacement removes the hidden name, so the loop
        // ends.
        for (auto at = message.find(hidden); at != std::string::npos; at = message.find(hidden))
            message.replace(at, hidden.size(), path.filename().string());
        throw TagError(message);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

}  // namespace djcore::tags
