/*
 * Reads and replaces ID3v2 frames addressed by a key that is either a plain frame id or "TXXX:"
 * plus a description. Every setter removes the frames it replaces and then adds one new frame,
 * whose ownership passes to the tag. The readers look only at the first matching frame. POPM
 * frames are kept per owner, while the comment and picture setters drop all frames of their id,
 * whatever their language, description or picture type.
 */
#include "djcore/tags/id3_frames.hpp"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>

#include <vector>

#include "djcore/tags/tag_keys.hpp"
#include "djcore/tags/text.hpp"

namespace djcore::tags {

using detail::tl;
using detail::utf8;
namespace ID3v2 = TagLib::ID3v2;

namespace {

constexpr std::string_view TXXX_PREFIX = "TXXX:";

// Splits "TXXX:NAME" into its description; nothing for a plain frame id.
std::optional<std::string_view> txxx_description(std::string_view key) {
    // "TXXX:BPM" gives "BPM", "TXXX:" gives the empty description, and "TBPM" gives nothing.
    if (key.substr(0, TXXX_PREFIX.size()) == TXXX_PREFIX) return key.substr(TXXX_PREFIX.size());
    return std::nullopt;
}

TagLib::ByteVector frame_id(std::string_view id) {
    // The key's bytes are used as the id as they are, with no check of length or characters.
    return TagLib::ByteVector(id.data(), static_cast<unsigned int>(id.size()));
}

std::vector<ID3v2::UserTextIdentificationFrame*> txxx_frames(const ID3v2::Tag& tag,
                                                             std::string_view description) {
    std::vector<ID3v2::UserTextIdentificationFrame*> found;
    const TagLib::String wanted = tl(description);
    for (ID3v2::Frame* f : tag.frameList("TXXX")) {
        auto* user = dynamic_cast<ID3v2::UserTextIdentificationFrame*>(f);
        // Descriptions must match exactly, case included.
        if (user && user->description() == wanted) found.push_back(user);
    }
    return found;
}

}  // namespace

std::optional<std::string> _id3_text(const ID3v2::Tag& tag, std::string_view key) {
    if (auto desc = txxx_description(key)) {
        // The first frame of that description that holds a text.
        for (auto* user : txxx_frames(tag, *desc)) {
            const TagLib::StringList fields = user->fieldList();
            // TagLib lists a TXXX frame's description first, so index 1 is its first value. Frames
            // with a description but no value are skipped.
            if (fields.size() > 1) return utf8(fields[1]);
        }
        return std::nullopt;
    }
    // For a plain id only the first frame counts. A text frame gives its first field, a comment
    // frame its text, and any other frame TagLib's string form.
    const ID3v2::FrameList frames = tag.frameList(frame_id(key));
    if (frames.isEmpty()) return std::nullopt;
    if (auto* text = dynamic_cast<ID3v2::TextIdentificationFrame*>(frames.front())) {
        const TagLib::StringList fields = text->fieldList();
        if (fields.isEmpty()) return std::nullopt;
        return utf8(fields.front());
    }
    if (auto* comment = dynamic_cast<ID3v2::CommentsFrame*>(frames.front())) {
        return utf8(comment->text());
    }
    return utf8(frames.front()->toString());
}

void remove_id3(ID3v2::Tag& tag, std::string_view key) {
    if (auto desc = txxx_description(key)) {
        // Only TXXX frames of this description go; other user texts stay.
        for (auto* user : txxx_frames(tag, *desc)) tag.removeFrame(user, true);
        return;
    }
    // Every frame of the id goes.
    tag.removeFrames(frame_id(key));
}

void set_id3_text(ID3v2::Tag& tag, std::string_view key, std::string_view value) {
    // Removing first means repeated calls leave one frame, not a growing list.
    remove_id3(tag, key);
    if (auto desc = txxx_description(key)) {
        tag.addFrame(new ID3v2::UserTextIdentificationFrame(
            tl(*desc), TagLib::StringList(tl(value)), TagLib::String::UTF8));
        return;
    }
    auto* frame = new ID3v2::TextIdentificationFrame(frame_id(key), TagLib::String::UTF8);
    frame->setText(tl(value));
    tag.addFrame(frame);
}

void set_id3_comment(ID3v2::Tag& tag, std::string_view text) {
    tag.removeFrames("COMM");
    auto* frame = new ID3v2::CommentsFrame(TagLib::String::UTF8);
    // The first three bytes of id3::COMMENT_LANG are the language code.
    frame->setLanguage(TagLib::ByteVector(id3::COMMENT_LANG.data(), 3));
    frame->setDescription(TagLib::String());
    frame->setText(tl(text));
    tag.addFrame(frame);
}

std::optional<std::string> id3_comment(const ID3v2::Tag& tag) {
    const ID3v2::FrameList frames = tag.frameList("COMM");
    if (frames.isEmpty()) return std::nullopt;
    if (auto* comment = dynamic_cast<ID3v2::CommentsFrame*>(frames.front())) {
        return utf8(comment->text());
    }
    return std::nullopt;
}

void set_id3_popm(ID3v2::Tag& tag, std::string_view owner, int rating) {
    const TagLib::String wanted = tl(owner);
    // Loops over a copy of the list, since removeFrame changes the tag's own list while the loop
    // runs.
    for (ID3v2::Frame* f : ID3v2::FrameList(tag.frameList("POPM"))) {
        auto* popm = dynamic_cast<ID3v2::PopularimeterFrame*>(f);
        if (popm && popm->email() == wanted) tag.removeFrame(popm, true);
    }
    auto* frame = new ID3v2::PopularimeterFrame();
    frame->setEmail(wanted);
    frame->setRating(rating);
    // The play count is reset to 0 on every write.
    frame->setCounter(0);
    tag.addFrame(frame);
}

void set_id3_cover(ID3v2::Tag& tag, std::string_view image, std::string_view mime) {
    // Every picture goes, not just front covers.
    tag.removeFrames("APIC");
    auto* frame = new ID3v2::AttachedPictureFrame();
    frame->setTextEncoding(TagLib::String::UTF8);
    frame->setMimeType(tl(mime));
    frame->setType(ID3v2::AttachedPictureFrame::FrontCover);
    frame->setDescription(tl(id3::COVER_DESCRIPTION));
    frame->setPicture(detail::bytes_tl(image));
    tag.addFrame(frame);
}

std::optional<Cover> id3_cover(const ID3v2::Tag& tag) {
    const ID3v2::FrameList frames = tag.frameList("APIC");
    if (frames.isEmpty()) return std::nullopt;
    auto* pic = dynamic_cast<ID3v2::AttachedPictureFrame*>(frames.front());
    if (!pic) return std::nullopt;
    std::string mime = utf8(pic->mimeType());
    // A picture with no MIME type is reported as JPEG.
    if (mime.empty()) mime = "image/jpeg";
    return Cover{detail::bytes_std(pic->picture()), mime};
}

}  // namespace djcore::tags
