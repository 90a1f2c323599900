#pragma once
// Marked comment blocks in a track's library row, beside the same block in the file's tags.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "djcore/common/callbacks.hpp"
#include "djcore/tags/tag_keys.hpp"

namespace djcore::mixxxdb {

// Replaces the blocks that begin with `markers` in the row's comment by `block`; writes
// `grouping` too when given. False when there is no database or no row.
bool set_mixxx_comment(const std::filesystem::path& location, std::string_view block,
                       const std::optional<std::string>& grouping, const LogFn& log,
                       std::span<const std::string_view> markers = tags::SMP_MARKERS);

// The sample block into the file's comment tag, then into its Mixxx row; a database error is
// logged, not raised.
void write_sample_metadata(const std::filesystem::path& path, std::string_view block,
                           const std::optional<std::string>& grouping, const LogFn& log);

}  // namespace djcore::mixxxdb
