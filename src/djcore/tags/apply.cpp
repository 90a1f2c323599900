/*
 * Writes tags into audio files by container type. _apply_tags picks a saver from container_of_file
 * and runs it on the copy that rewrite_via_copy hands it. Each saver opens that copy, passes its
 * tag to the caller's editor and saves, throwing TagError if the save reports failure. A container
 * with no matching editor returns false and leaves the file untouched.
 */
#include "djcore/tags/apply.hpp"

#include <taglib/id3v1tag.h>

#include "djcore/tags/container.hpp"
#include "djcore/tags/staged_save.hpp"

namespace djcore::tags {

namespace fs = std::filesystem;

namespace {

void fail_unless_saved(bool saved, const fs::path& path) {
    if (!saved) throw TagError("could not save tags of " + path.filename().string());
}

// Players that read only the old tag must see the new title, artist and comment; fields the
// ID3v2 tag lacks keep their old value.
void update_v1(const TagLib::Tag& v2, TagLib::Tag& v1) {
    if (!v2.title().isEmpty()) v1.setTitle(v2.title());
    if (!v2.artist().isEmpty()) v1.setArtist(v2.artist());
    if (!v2.album().isEmpty()) v1.setAlbum(v2.album());
    if (!v2.comment().isEmpty()) v1.setComment(v2.comment());
    if (!v2.genre().isEmpty()) v1.setGenre(v2.genre());
    if (v2.year() != 0) v1.setYear(v2.year());
    if (v2.track() != 0) v1.setTrack(v2.track());
}

void save_mp3(const fs::path& file, const Id3Editor& edit) {
    auto mp3 = detail::open_mpeg(file);
    // Passing true creates an ID3v2 tag when the file has none.
    TagLib::ID3v2::Tag* tag = mp3->ID3v2Tag(true);
    edit(*tag);
    // The ID3v1 tag is updated and saved only when the file already has one; none is ever added.
    int which = TagLib::MPEG::File::ID3v2;
    if (mp3->hasID3v1Tag()) {
        update_v1(*tag, *mp3->ID3v1Tag());
        which |= TagLib::MPEG::File::ID3v1;
    }
    // Saves as ID3v2.4; StripNone keeps the other tag types in the file.
    fail_unless_saved(
        mp3->save(which, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate),
        file);
}

void save_wav(const fs::path& file, const Id3Editor& edit) {
    auto wav = detail::open_wav(file);
    edit(*wav->ID3v2Tag());
    // Only the ID3 chunk is rewritten; an INFO list stays as it is.
    fail_unless_saved(
        wav->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4),
        file);
}

void save_mp4(const fs::path& file, const Mp4Editor& edit) {
    auto mp4 = detail::open_mp4(file);
    edit(*mp4->tag());
    fail_unless_saved(mp4->save(), file);
}

void save_flac(const fs::path& file, const FlacEditor& edit) {
    auto flac = detail::open_flac(file);
    // The FLAC saver passes the file itself along with its comment, where the Ogg saver below
    // passes nullptr.
    VorbisTags tags(*flac->xiphComment(true), flac.get());
    edit(tags);
    fail_unless_saved(flac->save(), file);
}

void save_ogg(const fs::path& file, const Id3Editor& id3, const FlacEditor& flac) {
    auto ogg = detail::open_ogg(file);
    // When both editors are given, the FLAC-style editor is used and the ID3 editor is ignored.
    if (flac) {
        VorbisTags tags(*ogg.comment, nullptr);
        flac(tags);
    } else {
        detail::edit_vorbis_as_id3(*ogg.comment, id3);
    }
    fail_unless_saved(ogg.file->save(), file);
}

}  // namespace

void edit_mp4_file(const fs::path& path, const Mp4Editor& edit) {
    rewrite_via_copy(path, [&](const fs::path& copy) { save_mp4(copy, edit); });
}

bool _apply_tags(const fs::path& path, const Id3Editor& id3, const Mp4Editor& mp4,
                 const FlacEditor& flac) {
    switch (container_of_file(path)) {
        case Container::Id3:
            // False means no editor matches this container, and the file is never copied.
            if (!id3) return false;
            rewrite_via_copy(path, [&](const fs::path& copy) { save_mp3(copy, id3); });
            return true;
        case Container::Wav:
            if (!id3) return false;
            rewrite_via_copy(path, [&](const fs::path& copy) { save_wav(copy, id3); });
            return true;
        case Container::Mp4:
            if (!mp4) return false;
            rewrite_via_copy(path, [&](const fs::path& copy) { save_mp4(copy, mp4); });
            return true;
        case Container::Flac:
            if (!flac) return false;
            rewrite_via_copy(path, [&](const fs::path& copy) { save_flac(copy, flac); });
            return true;
        case Container::Ogg:
            // Ogg accepts either editor and is skipped only when both are missing.
            if (!flac && !id3) return false;
            rewrite_via_copy(path, [&](const fs::path& copy) { save_ogg(copy, id3, flac); });
            return true;
    }
    // Reached only when container_of_file returns a value that no case handles.
    return false;
}

}  // namespace djcore::tags
