/*
 * Finds, replaces and removes GEOB frames of an ID3v2 tag by exact description. It also wraps
 * these in file-level forms: reads open the file as WAV or MPEG and turn every error into nothing,
 * while writes go through _apply_tags with only an ID3 editor. set_geob removes every frame of the
 * description before adding one, so afterwards the tag holds a single frame for it.
 */
#include "djcore/tags/geob.hpp"

#include <taglib/generalencapsulatedobjectframe.h>

#include <vector>

#include "djcore/tags/apply.hpp"
#include "djcore/tags/container.hpp"
#include "djcore/tags/open_file.hpp"
#include "djcore/tags/text.hpp"

namespace djcore::tags {

namespace fs = std::filesystem;
using GeobFrame = TagLib::ID3v2::GeneralEncapsulatedObjectFrame;

namespace {

constexpr std::string_view GEOB_MIME = "application/octet-stream";

std::vector<GeobFrame*> frames_with(const TagLib::ID3v2::Tag& tag, std::string_view description) {
    // Collected into a vector so callers can remove frames without walking the tag's own list
    // while it changes.
    std::vector<GeobFrame*> found;
    const TagLib::String wanted = detail::tl(description);
    for (TagLib::ID3v2::Frame* f : tag.frameList("GEOB")) {
        auto* geob = dynamic_cast<GeobFrame*>(f);
        if (geob && geob->description() == wanted) found.push_back(geob);
    }
    return found;
}

}  // namespace

std::optional<std::string> get_geob(const TagLib::ID3v2::Tag& tag, std::string_view description) {
    const auto found = frames_with(tag, description);
    if (found.empty()) return std::nullopt;
    return detail::bytes_std(found.front()->object());
}

void remove_geob(TagLib::ID3v2::Tag& tag, std::string_view description) {
    // The flag true has TagLib delete each frame, so the pointers from frames_with are dead
    // afterwards.
    for (GeobFrame* f : frames_with(tag, description)) tag.removeFrame(f, true);
}

void set_geob(TagLib::ID3v2::Tag& tag, std::string_view description, std::string_view data) {
    remove_geob(tag, description);
    auto* frame = new GeobFrame();
    // Serato's own frames are Latin-1; its descriptions are plain ASCII.
    frame->setTextEncoding(TagLib::String::Latin1);
    frame->setMimeType(detail::tl(GEOB_MIME));
    frame->setFileName(TagLib::String());
    frame->setDescription(detail::tl(description));
    frame->setObject(detail::bytes_tl(data));
    // The tag takes ownership of the new frame.
    tag.addFrame(frame);
}

std::optional<std::string> read_geob(const fs::path& path, std::string_view description) {
    try {
        // Chosen by detail::looks_like_riff; every other path is opened as MPEG.
        if (detail::looks_like_riff(path)) {
            auto wav = detail::open_wav(path);
            if (!wav->hasID3v2Tag()) return std::nullopt;
            return get_geob(*wav->ID3v2Tag(), description);
        }
        auto mp3 = detail::open_mpeg(path);
        if (!mp3->hasID3v2Tag()) return std::nullopt;
        return get_geob(*mp3->ID3v2Tag(), description);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool write_geob(const fs::path& path, std::string_view description, std::string_view data) {
    const Container c = container_of_file(path);
    // MP4, FLAC and Ogg files give false without being opened.
    if (c != Container::Id3 && c != Container::Wav) return false;
    return _apply_tags(path, [&](TagLib::ID3v2::Tag& t) { set_geob(t, description, data); });
}

}  // namespace djcore::tags
