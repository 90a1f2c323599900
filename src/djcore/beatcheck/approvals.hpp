#pragma once
// A track's beat-check approval, kept twice so it survives sessions, updates and moved files:
// in the verified store (a JSON list of paths in the legacy support folder) and as the tag
// BEATGRID_VERIFIED = "1" in the file itself. Both are best effort: a failing side is logged
// and the other is still written.

#include <filesystem>
#include <set>
#include <string>

#include "djcore/common/callbacks.hpp"

namespace djcore::beatcheck {

using PathSet = std::set<std::string>;

std::filesystem::path verified_store_path();

// The store's paths; an unreadable file counts as empty, an object gives its keys.
PathSet load_verified_store();
// A sorted JSON array, one path per line without indentation, non-ASCII as it is. Throws on
// file-system errors.
void save_verified_store(const PathSet& paths);
// The store's bytes for `paths` (pure, for the writer and its tests).
std::string verified_store_text(const PathSet& paths);

// Whether the file carries a non-empty approval tag.
bool has_verified_tag(const std::filesystem::path& path);

// Adds / removes the path in the store and the tag in the file; gives the store afterwards.
PathSet mark_beatcheck_verified(const std::filesystem::path& path, const LogFn& log);
PathSet unmark_beatcheck_verified(const std::filesystem::path& path, const LogFn& log);

// Adds paths to the store under the same lock as the two above (approvals found as tags).
PathSet add_to_verified_store(const PathSet& paths);

}  // namespace djcore::beatcheck
