#pragma once
// The stem file itself: five AAC streams (master, drums, bass, other, vocals) in one MP4, with
// the stem description atom that tells DJ software which stream is which.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace djcore::stems {

// The four stems in stream order after the master, with the colours players show them in.
struct StemPart {
    const char* name;
    const char* color;
};
inline constexpr std::array<StemPart, 4> STEM_PARTS = {
    {{"Drums", "#FF4B4B"}, {"Bass", "#FFC21A"}, {"Other", "#3FA9F5"}, {"Vocals", "#66D86F"}}};

// The audio that goes into one stem file: any format ffmpeg reads.
struct StemSources {
    std::filesystem::path master;
    std::array<std::filesystem::path, 4> stems;  // drums, bass, other, vocals
    // The master's length in frames at 44100 Hz, when the caller has just decoded it whole;
    // otherwise the mux decodes the master once more to count them.
    std::optional<std::size_t> master_frames;
};

// The atom's JSON: version 1, the four stems with their colours, the player's mastering
// compressor and limiter off (the stems are already mixed), and the splitter that made them.
std::string stem_description(const std::string& splitter);

// Encodes the five streams (AAC, stereo, 44100 Hz; only the master is the default stream, each
// stem cut or padded to the master's length) and sets the description atom. Written under a
// temporary name and renamed over `out`. Throws djcore::Error when ffmpeg fails.
void mux_stem_file(const StemSources& sources, const std::filesystem::path& out,
                   const std::string& splitter, const std::string& ffmpeg);

}  // namespace djcore::stems
