#pragma once
// The small naming rules that tie file names to tags: the order prefix ("128 - 8A - "), tempo
// and Camelot code read back from tags or from that prefix, and the names of a track's stem
// file and club edit.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "djcore/tags/readers.hpp"

namespace djcore::tags {

// The name with its order prefix (PREFIX_RE) removed; a name without one is unchanged.
std::string strip_order_prefix(std::string_view name);

// What the start of a file name says: the BPM after "ddd - " (000 gives none) and the Camelot
// code after "ddd - " when followed by " - ".
BpmCam bpm_cam_from_name(std::string_view name);

// Tag values, each missing one completed from the order prefix of the file name.
BpmCam _read_bpm_cam(const std::filesystem::path& path);

// "128 - 8A - Artist - Title" for a file with a BPM; the plain name (without extension)
// otherwise.
std::string _stem_basename(const std::filesystem::path& audio);

// stems_dir / (_stem_basename + ".stem.mp4").
std::filesystem::path _stem_file_for(const std::filesystem::path& audio,
                                     const std::filesystem::path& stems_dir);

// The club edit of a stem file: "{name} (club).stem.mp4" in out_dir/"club", or without an
// output folder in the "club" folder beside the stem's own folder (the set folder).
std::filesystem::path _club_file_for(const std::filesystem::path& stem,
                                     const std::optional<std::filesystem::path>& out_dir = {});

}  // namespace djcore::tags
