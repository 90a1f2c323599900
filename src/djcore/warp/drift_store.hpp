#pragma once
// The drift store "drift_scan.json" in the legacy support folder: absolute path -> the file's
// signature when it was scanned, the payload and whether its Mixxx comment is still to be
// written. Jobs and the beat-check session both change it, so every change goes through one
// process-wide lock and the file is replaced whole by a rename.

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "djcore/common/callbacks.hpp"
#include "djcore/warp/drift_payload.hpp"

namespace djcore::warp {

// Modification time in whole seconds (rounded down) and size in bytes.
using FileSignature = std::array<long long, 2>;

struct DriftEntry {
    FileSignature sig{};
    DriftPayload eval;
    bool db_pending = false;
    bool operator==(const DriftEntry&) const = default;
};

using DriftStore = std::map<std::string, DriftEntry>;

std::filesystem::path drift_store_path();

// The file's signature now; nothing when it cannot be read.
std::optional<FileSignature> file_signature(const std::filesystem::path& path);
// The key a file is kept under: its absolute, normalised path.
std::string store_key(const std::filesystem::path& path);

// The store in its text; anything but a JSON object is empty, malformed entries are dropped.
DriftStore parse_drift_store(std::string_view text);
// Every item on its own line, no indentation, non-ASCII characters as they are.
std::string drift_store_text(const DriftStore& store);

// A copy of the stored store.
DriftStore load_drift_store();
// Reads the store, lets `change` edit it and saves it when `change` gives true, all under the
// store's lock. A failed save is logged ("Could not save drift cache: …").
void update_drift_store(const std::function<bool(DriftStore&)>& change, const LogFn& log);

}  // namespace djcore::warp
