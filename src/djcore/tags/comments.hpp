#pragma once
// Comment blocks: several features share the one comment field, each owning the pieces that
// begin with its markers. Merging a block replaces that feature's pieces and keeps the rest.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/tags/tag_keys.hpp"

namespace djcore::tags {

// One sample (or sampling track) as listed in a samples or originals block.
struct SampleCredit {
    std::string artist;
    std::string title;
    std::string kind;  // empty or "sample" adds nothing; anything else is shown in brackets
};

// Removes every piece that begins with one of `markers`, trims the trailing separators and
// appends `block` (trimmed) after the separator. An empty block only removes.
std::string _merge_comment(std::string_view existing, std::string_view block,
                           std::span<const std::string_view> markers = SMP_MARKERS);

// The samples block (direction "original") or the originals block (any other direction);
// the empty text for no samples.
std::string format_samples_comment(const std::vector<SampleCredit>& samples,
                                   std::string_view direction = "original");

// The originals block of a recording: the tracks that sample it, or, when none is known, the
// block that marks it as a source track.
std::string originals_block(const std::vector<std::string>& sampled_in);

// Merges `block` into the file's comment and writes it back. Returns the new comment, or
// nothing when the file does not exist or the write failed (logged).
std::optional<std::string> tag_sample_metadata(
    const std::filesystem::path& path, std::string_view block, const LogFn& log,
    std::span<const std::string_view> markers = SMP_MARKERS);

}  // namespace djcore::tags
