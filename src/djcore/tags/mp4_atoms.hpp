#pragma once
// Reading and setting MP4 metadata atoms: standard text atoms, the tempo integer, freeform
// "----:com.apple.iTunes:NAME" atoms with UTF-8 text, and the cover.

#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "djcore/tags/id3_frames.hpp"

namespace djcore::tags {

// A freeform atom value: the text in UTF-8, typed as UTF-8 text.
TagLib::MP4::Item _mp4_freeform(std::string_view value);
TagLib::MP4::Item _mp4_freeform(std::int64_t value);

// Sets the atom `key` (for example mp4::TITLE or mp4::CAMELOT) to one text value; freeform
// keys get a freeform atom, the others a text atom.
void set_mp4_text(TagLib::MP4::Tag& tag, std::string_view key, std::string_view value);

// The first text of atom `key`, or nothing. Freeform data that is not valid UTF-8 loses the
// undecodable bytes.
std::optional<std::string> mp4_text(const TagLib::MP4::Tag& tag, std::string_view key);

void set_mp4_tempo(TagLib::MP4::Tag& tag, int bpm);
std::optional<int> mp4_tempo(const TagLib::MP4::Tag& tag);

// Sets `covr` to one image, typed PNG when `mime` contains "png" (any case), else JPEG.
void set_mp4_cover(TagLib::MP4::Tag& tag, std::string_view image, std::string_view mime);
std::optional<Cover> mp4_cover(const TagLib::MP4::Tag& tag);

// TagLib's key for one of our atom names (Latin-1 bytes, as MP4 atom names are).
TagLib::String mp4_key(std::string_view key);

}  // namespace djcore::tags
