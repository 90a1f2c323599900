#pragma once
// The offline recognizer's library: one row per track file with its tags and its fingerprint,
// kept in "setid-library.sqlite" in the legacy support folder. Updating it fingerprints only
// new or changed files and drops the rows of files that are gone.

#include <filesystem>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/setidlib/matcher.hpp"

namespace djcore::setidlib {

std::filesystem::path SETID_LIBRARY_DB();

struct IndexSummary {
    int added = 0;      // fingerprinted now (new or changed)
    int unchanged = 0;  // same size and modification time as indexed
    int dropped = 0;    // rows of files that no longer exist
    int failed = 0;     // could not be decoded
};

// Brings the index at `db` up to date with `files`.
IndexSummary update_library_index(const std::vector<std::filesystem::path>& files,
                                  const std::filesystem::path& db, const LogFn& log,
                                  const ProgressFn& progress = nullptr);

// Every indexed track with its fingerprint; empty when the index is missing.
std::vector<LibraryTrack> load_library(const std::filesystem::path& db);
// How many tracks the index holds; 0 when it is missing or unreadable.
int library_size(const std::filesystem::path& db);

// Artist and title of a file: its tags, else its name without the order prefix, split at the
// first " - ".
std::pair<std::string, std::string> track_names(const std::filesystem::path& file);

}  // namespace djcore::setidlib
