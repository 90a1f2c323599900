#pragma once
// Stem files as library rows of their own: they inherit grid, cues and metadata of the source
// audio file, take its place in the set's playlist, and the source gets a coloured dot or is
// hidden.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "djcore/common/callbacks.hpp"
#include "djcore/sqlite/sqlite.hpp"

namespace djcore::mixxxdb {

// The track colour of source files that have a stem (0x1ABC9C).
inline constexpr std::int64_t STEM_COLOR = 1752220;

// The stem file of an audio file: in the "stems" folder beside it.
std::filesystem::path stem_path_for(const std::filesystem::path& audio);

// Grid and cues of row `src_id` onto row `dst_id`, rescaled to the destination file's sample
// rate. False when the source has no grid.
bool _copy_grid_and_cues(sqlite::Connection& db, std::int64_t src_id, std::int64_t dst_id,
                         const std::filesystem::path& dst_file);

// Tags of `audio` into the stem file and into the stem's row, covers reset so that Mixxx
// reads them again.
void _write_stem_metadata(sqlite::Connection& db, std::int64_t stem_id,
                          const std::filesystem::path& stem, const std::filesystem::path& audio,
                          const LogFn& log);

std::int64_t mark_stems_color(const std::filesystem::path& set_dir, std::int64_t color,
                              const LogFn& log);
std::int64_t swap_playlist_to_stems(const std::filesystem::path& set_dir,
                                    const std::optional<std::string>& set_name, const LogFn& log,
                                    const std::vector<std::filesystem::path>& extra_files = {});
std::int64_t swap_playlist_files_to_stems(const std::string& name,
                                          const std::vector<std::filesystem::path>& files,
                                          const LogFn& log);
std::int64_t repair_stem_metadata(const std::filesystem::path& set_dir, const LogFn& log);
std::int64_t hide_originals_with_stems(const std::filesystem::path& set_dir, const LogFn& log,
                                       const std::vector<std::filesystem::path>& extra_files = {});

}  // namespace djcore::mixxxdb
