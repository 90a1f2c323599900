// Ogg and Opus files carry Vorbis comments, yet callers that only know the ID3 form (the
// MP3 branch) must still be able to tag them. The editor works on a stand-in ID3 tag filled
// from the comment; only what it changed is written back, so fields it never touched keep
// their exact form.

#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/tpropertymap.h>

#include "djcore/tags/apply.hpp"
#include "djcore/tags/tag_keys.hpp"

namespace djcore::tags::detail {

namespace {

// TagLib names the ID3 key frame INITIALKEY; the system's Vorbis files call it KEY.
const TagLib::String ID3_KEY_PROPERTY = "INITIALKEY";

TagLib::PropertyMap import_fields(const TagLib::Ogg::XiphComment& comment) {
    TagLib::PropertyMap fields = comment.properties();
    const TagLib::String key(std::string(vorbis::KEY));
    if (fields.contains(key) && !fields.contains(ID3_KEY_PROPERTY)) {
        fields.insert(ID3_KEY_PROPERTY, fields[key]);
        fields.erase(key);
    }
    return fields;
}

// A file that already has an INITIALKEY field keeps it; otherwise the key goes to KEY.
TagLib::String export_name(const TagLib::String& property, bool had_initialkey) {
    if (property == ID3_KEY_PROPERTY && !had_initialkey) return std::string(vorbis::KEY);
    return property;
}

void carry_pictures(TagLib::ID3v2::Tag& stand_in, TagLib::Ogg::XiphComment& comment) {
    const TagLib::ID3v2::FrameList frames = stand_in.frameList("APIC");
    if (frames.isEmpty()) return;
    comment.removeAllPictures();
    for (TagLib::ID3v2::Frame* f : frames) {
        auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
        if (!apic) continue;
        auto* picture = new TagLib::FLAC::Picture();
        picture->setType(static_cast<TagLib::FLAC::Picture::Type>(apic->type()));
        picture->setMimeType(apic->mimeType());
        picture->setDescription(apic->description());
        picture->setData(apic->picture());
        comment.addPicture(picture);
    }
}

}  // namespace

void edit_vorbis_as_id3(TagLib::Ogg::XiphComment& comment, const Id3Editor& edit) {
    const bool had_initialkey = comment.contains(ID3_KEY_PROPERTY);
    TagLib::ID3v2::Tag stand_in;
    stand_in.setProperties(import_fields(comment));
    const TagLib::PropertyMap before = stand_in.properties();

    edit(stand_in);

    const TagLib::PropertyMap after = stand_in.properties();
    for (const auto& [name, values] : after) {
        const auto old = before.find(name);
        if (old != before.end() && old->second == values) continue;
        const TagLib::String field = export_name(name, had_initialkey);
        comment.removeFields(field);
        for (const TagLib::String& v : values) comment.addField(field, v, false);
    }
    for (const auto& [name, values] : before) {
        if (!after.contains(name)) comment.removeFields(export_name(name, had_initialkey));
    }
    carry_pictures(stand_in, comment);
}

}  // namespace djcore::tags::detail
