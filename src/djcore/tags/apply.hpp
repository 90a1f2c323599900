#pragma once
// The one dispatcher every tag write goes through: opens the file as the container its name
// says, hands the opened tag to the matching editor, and saves.

#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>

#include <filesystem>
#include <functional>

#include "djcore/tags/open_file.hpp"
#include "djcore/tags/vorbis_tags.hpp"

namespace djcore::tags {

using Id3Editor = std::function<void(TagLib::ID3v2::Tag&)>;
using Mp4Editor = std::function<void(TagLib::MP4::Tag&)>;
// Edits the Vorbis comment of a FLAC file (and of an Ogg or Opus file, see below).
using FlacEditor = std::function<void(VorbisTags&)>;

// Returns true when the file's container had an editor and the file was saved; false when the
// matching editor is missing (the file is not opened then). Errors of opening, editing or
// saving are thrown (TagError, std::filesystem::filesystem_error or the editor's own) and the
// file is left as it was.
//
// The container is container_of_file's: the name, except that MP4, FLAC, Ogg or WAV content
// behind an MP3 or unknown ending is edited as what it is. MP3 and WAV take the ID3 editor; a file
// without an ID3 tag gets an empty one, the tag is saved as ID3v2.4 and an ID3v1 tag is updated if
// present, never added. In a WAV file the tag lives in an "ID3 " chunk. MP4 takes the MP4 editor,
// FLAC the FLAC editor. Ogg and Opus files take the FLAC editor, whose field names they share;
// with only an ID3 editor they are edited through a stand-in ID3 tag whose changed text
// frames, comment and pictures are carried into the Vorbis comment.
bool _apply_tags(const std::filesystem::path& path, const Id3Editor& id3 = {},
                 const Mp4Editor& mp4 = {}, const FlacEditor& flac = {});

// Opens `path` as MP4 whatever its name, runs `edit` on its atoms and saves (through a copy,
// like _apply_tags). Only atoms change: the streams of a multi-stream file stay as they are.
void edit_mp4_file(const std::filesystem::path& path, const Mp4Editor& edit);

namespace detail {
// Carries what `edit` changes on a stand-in ID3 tag into a Vorbis comment.
void edit_vorbis_as_id3(TagLib::Ogg::XiphComment& comment, const Id3Editor& edit);
}  // namespace detail

}  // namespace djcore::tags
