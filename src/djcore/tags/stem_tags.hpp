#pragma once
// Carrying a track's identity into its stem file and from the stem file into its club edit.
// Both edit MP4 atoms only (no remux), so the five streams Mixxx reads stay intact.

#include <filesystem>

#include "djcore/common/callbacks.hpp"

namespace djcore::tags {

// Title, artist, album, comment (or "{camelot} - {key}"), tempo, key and cover of the source
// track into the stem file. A stem that cannot be opened is logged and skipped; an error
// while saving reaches the caller.
void copy_tags_to_stem(const std::filesystem::path& stem, const std::filesystem::path& source,
                       const LogFn& log);

// Every metadata atom of `from` into `to`, which keeps its other atoms; streams stay untouched.
// Throws when either file cannot be opened or `to` cannot be saved.
void copy_mp4_atoms(const std::filesystem::path& from, const std::filesystem::path& to);

// The atoms of the club tag keys that the stem file has, into the club edit, whose title then
// gets " (club)". Errors are logged.
void _copy_club_tags(const std::filesystem::path& stem, const std::filesystem::path& club,
                     const LogFn& log);

}  // namespace djcore::tags
