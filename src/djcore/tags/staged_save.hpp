#pragma once
// Tag writes never change the audio file in place: TagLib edits a copy beside it, and only a
// completely saved copy replaces the original (one rename). A crash, a full disk or a TagLib
// failure in the middle of a save leaves the original file as it was.

#include <filesystem>
#include <functional>

namespace djcore::tags {

// Copies `path` to a hidden temporary file in the same folder, runs `edit` on the copy and
// renames the copy over `path`. `edit` saves the copy and throws on failure; the copy is then
// removed and `path` is untouched. A symbolic link is followed: its target is replaced.
void rewrite_via_copy(const std::filesystem::path& path,
                      const std::function<void(const std::filesystem::path& copy)>& edit);

}  // namespace djcore::tags
