#pragma once
// Duration and sample-rate probes of audio files.

#include <filesystem>
#include <optional>
#include <string_view>

namespace djcore::tools {

// Duration in seconds as the tag library reads it from the container; nothing when the file
// cannot be read or has no stream information.
std::optional<double> _media_length(const std::filesystem::path& path);

// Native sample rate in Hz from ffmpeg's description of the input stream; nothing on failure.
std::optional<int> _probe_sr(const std::filesystem::path& path);
// The stream's sample rate from its header as the tag library reads it, else from `_probe_sr`
// (a whole decode); nothing when neither knows.
std::optional<int> _native_rate(const std::filesystem::path& path);
// Duration in seconds from ffmpeg's "Duration:" line; 0.0 on failure.
double _probe_duration(const std::filesystem::path& path);

// Whether the file holds audio a player can play: its first second decodes to at least half a
// second of sound. Random bytes, text, empty files and slivers of a cut-off download do not.
// A check that Stop killed proves nothing either way.
enum class AudioVerdict { Audio, NotAudio, Unknown };
AudioVerdict _audio_verdict(const std::filesystem::path& path);

// The parsing halves of the two probes, over ffmpeg's standard-error text.
std::optional<int> parse_probe_sr(std::string_view ffmpeg_stderr);
double parse_probe_duration(std::string_view ffmpeg_stderr);

}  // namespace djcore::tools
