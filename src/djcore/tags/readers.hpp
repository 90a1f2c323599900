#pragma once
// Reading tags back. Readers never throw: a missing file, a damaged tag or a container other
// than the name says reads as empty fields.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "djcore/tags/id3_frames.hpp"

namespace djcore::tags {

// What `_read_src_tags` finds; every field may be empty. `bpm` is the stored text (ID3,
// Vorbis) or the decimal text of the MP4 tempo integer.
struct SrcTags {
    std::string artist;
    std::string title;
    std::string album;
    std::string bpm;
    std::string key;
    std::string comment;
    std::string camelot;
    std::optional<Cover> cover;
};

// Reads by the container the name says. MP4 files give no key or Camelot code.
SrcTags _read_src_tags(const std::filesystem::path& path);
// The same, or nothing when the file cannot be opened as its container at all (missing,
// damaged or not audio), so a caller can tell "no tags" from "no file to read".
std::optional<SrcTags> read_src_tags_if_readable(const std::filesystem::path& path);

// The comment of _read_src_tags, or the empty text.
std::string _read_comment(const std::filesystem::path& path);

struct BpmCam {
    std::optional<int> bpm;
    std::optional<std::string> camelot;
    bool operator==(const BpmCam&) const = default;
};

// Whole BPM and Camelot code from the tags only, trying ID3, then MP4, then Vorbis comments
// whatever the name says (a file may carry another container than its ending).
BpmCam _read_bpm_cam_tags(const std::filesystem::path& path);

// True when the file embeds a cover of more than 3000 bytes.
bool _has_cover(const std::filesystem::path& path);

// A number read from tag text ("127.5" -> 128, "126.5" -> 126), halves to even; nothing for
// text that is not a number.
std::optional<int> whole_bpm(const std::string& text);

}  // namespace djcore::tags

namespace djcore::tags::detail {
// The first text of a field under its name in each container: an ID3 key (frame id or
// "TXXX:NAME"), an MP4 atom key and a Vorbis field; the container is container_of_file's.
// Nothing when absent or unreadable.
std::optional<std::string> read_field(const std::filesystem::path& path, std::string_view id3_key,
                                      std::string_view mp4_key, std::string_view vorbis_field);
}  // namespace djcore::tags::detail
