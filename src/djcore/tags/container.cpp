/*
 * Picks the tag container for a path from its lower-cased file name. Only when the name points to
 * the ID3 branch does it read the file's first bytes, past any leading ID3v2 tag, to recognise
 * FLAC, Ogg, MP4 or RIFF WAVE content. A file that cannot be opened or is too short keeps the ID3
 * choice.
 */
#include "djcore/tags/container.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <string>

namespace djcore::tags {

namespace {

std::string lower_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // The cast to unsigned char keeps bytes above 127 out of tolower's undefined range. Only the
    // file name is lowered, not its folders.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool ends_with(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string read_at(std::ifstream& in, std::streamoff offset, std::size_t n) {
    std::string buf(n, '\0');
    // Clears a failed state left by an earlier short read, so the seek and the next read still
    // work. A read that cannot fill all n bytes gives the empty text.
    in.clear();
    in.seekg(offset);
    if (!in.read(buf.data(), static_cast<std::streamsize>(n))) return {};
    return buf;
}

// What the bytes say, looking past a leading ID3v2 tag (FLAC files sometimes carry one).
std::optional<Container> sniff(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::streamoff start = 0;
    const std::string id3 = read_at(in, 0, 10);
    if (id3.size() == 10 && id3.compare(0, 3, "ID3") == 0) {
        std::streamoff size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (static_cast<unsigned char>(id3[i]) & 0x7F);
        // Header flag 0x10 marks a ten-byte footer after the tag.
        start = 10 + size + ((static_cast<unsigned char>(id3[5]) & 0x10) ? 10 : 0);
    }
    const std::string head = read_at(in, start, 12);
    if (head.size() < 12) return std::nullopt;
    if (head.compare(0, 4, "fLaC") == 0) return Container::Flac;
    if (head.compare(0, 4, "OggS") == 0) return Container::Ogg;
    // An MP4 file starts with a box whose four size bytes come before the "ftyp" type, hence
    // offset 4.
    if (head.compare(4, 4, "ftyp") == 0) return Container::Mp4;
    if (head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0) return Container::Wav;
    return std::nullopt;
}

}  // namespace

Container container_of_file(const std::filesystem::path& path) {
    const Container by_name = container_for(path);
    // Any ending other than ID3's is returned without opening the file.
    if (by_name != Container::Id3) return by_name;
    return sniff(path).value_or(Container::Id3);
}

Container container_for(const std::filesystem::path& path) {
    const std::string name = lower_name(path);
    if (ends_with(name, ".flac")) return Container::Flac;
    if (ends_with(name, ".m4a") || ends_with(name, ".mp4")) return Container::Mp4;
    if (ends_with(name, ".wav")) return Container::Wav;
    if (ends_with(name, ".ogg") || ends_with(name, ".opus")) return Container::Ogg;
    return Container::Id3;
}

bool uses_id3_frames(Container c) {
    return c == Container::Id3 || c == Container::Wav || c == Container::Ogg;
}

}  // namespace djcore::tags
