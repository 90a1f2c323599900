#include "djcore/tags/container.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace djcore::tags {

namespace {

std::string lower_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool ends_with(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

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
