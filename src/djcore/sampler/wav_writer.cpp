/*
 * Writes short clips as 16-bit stereo PCM WAV files. write_wav widens mono to stereo, fades both
 * ends and scales the peak. wav_bytes then builds the 44-byte header followed by the samples in
 * memory, and write_file_atomic stores the whole buffer in one step.
 */
#include "djcore/sampler/wav_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "djcore/common/atomic_file.hpp"

namespace djcore::sampler {

namespace {

// Least significant byte first, as WAV requires: 36 with 4 bytes gives the bytes 36, 0, 0, 0.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string wav_bytes(const std::vector<float>& stereo, int rate) {
    // Two bytes per float sample, so 1000 frames are 2000 floats and 4000 data bytes.
    const auto data_size = static_cast<std::uint32_t>(stereo.size() * 2);
    std::string out;
    out.reserve(44 + data_size);
    out += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the data.
    put_le(out, 36 + data_size, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, 2, 2);  // channels
    put_le(out, static_cast<std::uint32_t>(rate), 4);
    // Byte rate is rate times 4 bytes per stereo frame, so 44100 Hz gives 176400.
    put_le(out, static_cast<std::uint32_t>(rate) * 4, 4);  // bytes per second
    put_le(out, 4, 2);                                     // bytes per frame
    // 16 bits per sample, matching the 2 bytes written for each one below.
    put_le(out, 16, 2);
    out += "data";
    put_le(out, data_size, 4);
    for (float v : stereo) {
        // Truncation toward zero, as the clip's integer conversion has always done.
        const auto s = static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
        put_le(out, static_cast<std::uint16_t>(s), 2);
    }
    return out;
}

}  // namespace

bool write_wav(const std::filesystem::path& path, std::span<const float> audio, int channels,
               int rate, double fade_ms, std::optional<double> normalize) {
    std::vector<float> stereo;
    if (channels == 1) {
        stereo.reserve(audio.size() * 2);
        for (float v : audio) stereo.insert(stereo.end(), {v, v});
    } else {
        stereo.assign(audio.begin(), audio.end());
    }
    const std::size_t frames = stereo.size() / 2;
    if (frames < 2) return false;

    // 1 ms at 44100 Hz gives 44 frames (44.1 truncated), capped at half the clip so the two fades
    // never overlap.
    const auto fade = std::min<std::size_t>(
        static_cast<std::size_t>(static_cast<double>(rate) * fade_ms / 1000.0), frames / 2);
    for (std::size_t i = 0; i < fade; ++i) {
        // The ramp runs from 0 to 1 across the fade, so the outermost frame becomes silent; the
        // tail mirrors it from the last frame inward.
        const float ramp = fade == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(fade - 1);
        for (int c = 0; c < 2; ++c) {
            stereo[i * 2 + c] *= ramp;
            stereo[(frames - 1 - i) * 2 + c] *= ramp;
        }
    }
    if (normalize) {
        float peak = 0.0f;
        for (float v : stereo) peak = std::max(peak, std::fabs(v));
        // A silent clip divides by 1 and so stays silent.
        const float scale = static_cast<float>(*normalize) / (peak > 0.0f ? peak : 1.0f);
        for (float& v : stereo) v *= scale;
    }
    write_file_atomic(path, wav_bytes(stereo, rate), ".part");
    return true;
}

}  // namespace djcore::sampler
