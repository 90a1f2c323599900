#pragma once
// Opening a file with the TagLib class of one container. Used by the writers (on the staged
// copy) and by the readers, which may try every form on one file.

#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "djcore/common/error.hpp"

namespace djcore::tags {

// A file could not be opened as the container its name (or the caller) chose, or TagLib
// could not save it.
class TagError : public djcore::Error {
  public:
    explicit TagError(const std::string& message)
        : djcore::Error(djcore::ErrorKind::Failed, message) {}
};

namespace detail {

// Each returns a valid file or throws TagError.
std::unique_ptr<TagLib::MPEG::File> open_mpeg(const std::filesystem::path& path);
std::unique_ptr<TagLib::RIFF::WAV::File> open_wav(const std::filesystem::path& path);
std::unique_ptr<TagLib::MP4::File> open_mp4(const std::filesystem::path& path);
std::unique_ptr<TagLib::FLAC::File> open_flac(const std::filesystem::path& path);

// An Ogg stream holding Vorbis, Opus or FLAC, with its comment (never null).
struct OggFile {
    std::unique_ptr<TagLib::Ogg::File> file;
    TagLib::Ogg::XiphComment* comment = nullptr;
};
OggFile open_ogg(const std::filesystem::path& path);

// Whether the file starts like a RIFF WAVE file, whatever its name.
bool looks_like_riff(const std::filesystem::path& path);
// True when the file opens with an ID3v2 header ("ID3").
bool starts_with_id3(const std::filesystem::path& path);

}  // namespace detail
}  // namespace djcore::tags
