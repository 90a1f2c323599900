#pragma once
// Which tag container a file gets, decided by its name alone so that a writer never puts an
// ID3 block in front of an MP4 or FLAC file (that moves the atoms and breaks the file).

#include <filesystem>

namespace djcore::tags {

enum class Container {
    Id3,   // MP3 and every ending not named below: ID3v2 at the start of the file
    Mp4,   // ".m4a", ".mp4" (also ".stem.mp4"): iTunes-style atoms
    Flac,  // ".flac": Vorbis comments and PICTURE blocks
    Wav,   // ".wav": ID3v2 inside an "ID3 " chunk of the RIFF file
    Ogg,   // ".ogg", ".opus": Vorbis comments in the Ogg stream
};

// Compares the ending case-insensitively.
Container container_for(const std::filesystem::path& path);

// The container a write or a read of this file uses: the name's choice, except that a file
// the name sends to the ID3 branch but whose content is plainly MP4, FLAC, Ogg or RIFF WAVE
// (say a download that kept a wrong ending) is treated as what it holds. TagLib would
// otherwise put an ID3 block in front of it and break the file.
Container container_of_file(const std::filesystem::path& path);

// True for the containers whose writes go through the ID3 editor (MP3, WAV, and Ogg/Opus when
// no Vorbis editor is given).
bool uses_id3_frames(Container c);

}  // namespace djcore::tags
