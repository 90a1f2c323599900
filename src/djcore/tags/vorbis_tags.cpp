/*
 * Implements VorbisTags on top of a XiphComment and, for FLAC, the file's picture blocks. Text
 * fields always go to the comment. Pictures go to the FLAC file when one was given and to the
 * comment otherwise. Field names are upper-cased on every access, so set, remove and first agree
 * whatever case callers use.
 */
#include "djcore/tags/vorbis_tags.hpp"

#include <taglib/flacpicture.h>

#include "djcore/tags/text.hpp"

namespace djcore::tags {

using detail::tl;
using detail::utf8;

namespace {

// TagLib keeps field names upper case; callers may pass any case.
TagLib::String field_key(std::string_view field) {
    return tl(field).upper();
}

}  // namespace

void VorbisTags::set(std::string_view field, std::string_view value) {
    // The final `true` makes addField replace any existing values of the field instead of
    // appending another one.
    comment_.addField(field_key(field), tl(value), true);
}

void VorbisTags::remove(std::string_view field) {
    comment_.removeFields(field_key(field));
}

std::optional<std::string> VorbisTags::first(std::string_view field) const {
    const auto& map = comment_.fieldListMap();
    const auto it = map.find(field_key(field));
    // A field that is present but has an empty value list also counts as absent.
    if (it == map.end() || it->second.isEmpty()) return std::nullopt;
    return utf8(it->second.front());
}

void VorbisTags::set_cover(std::string_view image, std::string_view mime) {
    // Ownership of the raw picture passes to the FLAC file or the comment it is added to below.
    auto* picture = new TagLib::FLAC::Picture();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(tl(mime));
    picture->setData(detail::bytes_tl(image));
    if (flac_) {
        flac_->removePictures();
        flac_->addPicture(picture);
    } else {
        comment_.removeAllPictures();
        comment_.addPicture(picture);
    }
}

std::optional<Cover> VorbisTags::cover() const {
    const TagLib::List<TagLib::FLAC::Picture*> pictures =
        flac_ ? flac_->pictureList() : comment_.pictureList();
    if (pictures.isEmpty()) return std::nullopt;
    const TagLib::FLAC::Picture* p = pictures.front();
    std::string mime = utf8(p->mimeType());
    if (mime.empty()) mime = "image/jpeg";
    return Cover{detail::bytes_std(p->data()), mime};
}

}  // namespace djcore::tags
