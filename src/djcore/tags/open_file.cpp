/*
 * Opens an audio file with the TagLib class of one container and turns a failure to open or parse
 * it into a TagError that names the file and the form tried. The Ogg opener tries Vorbis, Opus and
 * FLAC in turn and returns the first that parses, together with its comment. The two sniffers read
 * the first bytes directly, so a caller can choose the container by content instead of by name.
 */
#include "djcore/tags/open_file.hpp"

#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>

#include <fstream>

namespace djcore::tags::detail {

namespace fs = std::filesystem;

namespace {

// Every opener passes through here: a file TagLib could not open or parse becomes a TagError
// carrying only the file name, not the full path.
template <typename F>
std::unique_ptr<F> checked(std::unique_ptr<F> file, const fs::path& path, const char* what) {
    if (!file->isOpen() || !file->isValid()) {
        throw TagError("cannot open " + path.filename().string() + " as " + what);
    }
    return file;
}

}  // namespace

std::unique_ptr<TagLib::MPEG::File> open_mpeg(const fs::path& path) {
    // The false argument tells TagLib not to read audio properties, since only the tags are
    // needed.
    return checked(std::make_unique<TagLib::MPEG::File>(path.c_str(), false), path, "MP3");
}

std::unique_ptr<TagLib::RIFF::WAV::File> open_wav(const fs::path& path) {
    return checked(std::make_unique<TagLib::RIFF::WAV::File>(path.c_str(), false), path, "WAV");
}

std::unique_ptr<TagLib::MP4::File> open_mp4(const fs::path& path) {
    return checked(std::make_unique<TagLib::MP4::File>(path.c_str(), false), path, "MP4");
}

std::unique_ptr<TagLib::FLAC::File> open_flac(const fs::path& path) {
    return checked(std::make_unique<TagLib::FLAC::File>(path.c_str(), false), path, "FLAC");
}

OggFile open_ogg(const fs::path& path) {
    // The first packet names the codec; each TagLib class accepts only its own.
    if (auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(path.c_str(), false);
        vorbis->isValid() && vorbis->tag()) {
        // The comment pointer is taken before the move empties `vorbis`; the file object it points
        // into moves into OggFile as a whole.
        auto* comment = vorbis->tag();
        return {std::move(vorbis), comment};
    }
    if (auto opus = std::make_unique<TagLib::Ogg::Opus::File>(path.c_str(), false);
        opus->isValid() && opus->tag()) {
        auto* comment = opus->tag();
        return {std::move(opus), comment};
    }
    if (auto flac = std::make_unique<TagLib::Ogg::FLAC::File>(path.c_str(), false);
        flac->isValid() && flac->tag()) {
        auto* comment = flac->tag();
        return {std::move(flac), comment};
    }
    throw TagError("cannot open " + path.filename().string() + " as Ogg Vorbis, Opus or FLAC");
}

bool looks_like_riff(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    // A file shorter than 12 bytes fails the read and counts as not RIFF. Bytes 4 to 7 hold the
    // chunk size and are skipped.
    if (!in.read(head, sizeof head)) return false;
    return std::string(head, 4) == "RIFF" && std::string(head + 8, 4) == "WAVE";
}

bool starts_with_id3(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[3] = {};
    // A file shorter than three bytes fails the read and gives false.
    return in.read(head, sizeof head) && std::string(head, 3) == "ID3";
}

}  // namespace djcore::tags::detail
