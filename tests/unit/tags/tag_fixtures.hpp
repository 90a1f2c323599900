#pragma once
// Audio made at test time with ffmpeg and read back with independent readers (mutagen,
// ffprobe), so a TagLib misuse cannot hide behind TagLib reading its own output.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace korvel_test::tags {

// A one-second tone; ffmpeg picks the codec from the ending (.mp3, .m4a, .flac, .wav, .ogg,
// .opus). `extra` goes before the output name (for example {"-id3v2_version", "3"}).
void make_audio(const std::filesystem::path& path, const std::vector<std::string>& extra = {});

// An MP4 with five audio streams, standing for a stem file.
void make_stem(const std::filesystem::path& path);

// mutagen's view of the file (see dump_tags.py).
nlohmann::json dump(const std::filesystem::path& path);

// The ID3 frames with this id (and, for TXXX/COMM/GEOB, this description) in a dump.
std::vector<nlohmann::json> frames(const nlohmann::json& dump, const std::string& id,
                                   const std::string& desc = {});

// ffmpeg decodes the whole file without an error.
bool decodes(const std::filesystem::path& path);

int audio_stream_count(const std::filesystem::path& path);

std::string file_bytes(const std::filesystem::path& path);

// A real PNG of noise (several kilobytes), made by ffmpeg in `dir`.
std::string make_png(const std::filesystem::path& dir);

// Image bytes of exactly `size` bytes that start like a PNG (readers do not decode them).
std::string fake_png(std::size_t size);

}  // namespace korvel_test::tags
