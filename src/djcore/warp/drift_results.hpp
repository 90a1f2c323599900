#pragma once
// Drift results kept in three places so they survive moves, renames and the loss of any one:
// the drift store, the DRIFT_SCAN tag in the file, and the drift block in the file's comment
// and in its Mixxx row. Every write is best effort and never stops a tempo lock.

#include <filesystem>
#include <optional>

#include "djcore/common/callbacks.hpp"
#include "djcore/warp/drift_payload.hpp"

namespace djcore::warp {

// Stores the kept fields of `eval` in the store, the tag, the file's comment and (Mixxx closed)
// the Mixxx row; the row's block waits for flush_drift_comments while Mixxx runs.
void store_drift_eval(const std::filesystem::path& path, const DriftPayload& eval,
                      const LogFn& log);

// The current payload of the file: from the store while the file is unchanged, else (moved or
// renamed, so not in the store) from its tag or, when a tempo-locked file lost the tag, from
// its comment; a payload found that way is entered under the new path. Nothing for a file
// changed since its scan, an outdated payload or no file.
std::optional<DriftPayload> load_drift_eval(const std::filesystem::path& path);

// Stores the tempo-locked payload.
void mark_drift_warped(const std::filesystem::path& path, const LogFn& log);

// Whether the file has been tempo-locked. Once locked a file stays known as locked, also after
// its tags changed: a second lock would shift its timing again.
bool drift_known_warped(const std::filesystem::path& path);

// Writes the pending drift blocks into the Mixxx rows; 0 while Mixxx runs. Gives how many.
int flush_drift_comments(const LogFn& log);

// The payload in the file's DRIFT_SCAN tag, when the tag holds a JSON object.
std::optional<DriftPayload> read_drift_tag(const std::filesystem::path& path);

}  // namespace djcore::warp
