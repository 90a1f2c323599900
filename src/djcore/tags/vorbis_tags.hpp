#pragma once
// The Vorbis comment of a FLAC, Ogg Vorbis or Opus file together with its pictures. FLAC keeps
// pictures in PICTURE metadata blocks, Ogg streams inside the comment itself; the editor of
// `_apply_tags` sees one interface for both.

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <optional>
#include <string>
#include <string_view>

#include "djcore/tags/id3_frames.hpp"

namespace djcore::tags {

class VorbisTags {
  public:
    // `flac` is the FLAC file that owns the pictures, or null for an Ogg stream.
    VorbisTags(TagLib::Ogg::XiphComment& comment, TagLib::FLAC::File* flac)
        : comment_(comment), flac_(flac) {}

    // Replaces every value of `field` (names compare case-insensitively) by `value`.
    void set(std::string_view field, std::string_view value);
    void remove(std::string_view field);
    // The first value of `field`, or nothing.
    std::optional<std::string> first(std::string_view field) const;

    // Removes every picture and adds one of type 3 (front cover).
    void set_cover(std::string_view image, std::string_view mime);
    // The first picture; "image/jpeg" when it has no MIME type.
    std::optional<Cover> cover() const;

    TagLib::Ogg::XiphComment& comment() { return comment_; }

  private:
    TagLib::Ogg::XiphComment& comment_;
    TagLib::FLAC::File* flac_;
};

}  // namespace djcore::tags
